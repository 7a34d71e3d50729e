/*
 * Checks when a request or an incoming socket is matched to an existing binding and when it gets a
 * new one. Outgoing requests go through GetBindingTo, and the tests compare the pointers it
 * returns. For the incoming side, CallFrom gives the server one end of a socket pair under an
 * invented source address and writes a hand-made frame into the other. The fixture starts two
 * instances and controls the clock, so that expiry can be tested to the second.
 */
#include <sys/socket.h>

#include "proto/rpcheader.pb.h"
#include "rpc/binding/channel.h"
#include "rpc/rpc_fixture.h"
#include "rpc/rpc_server.h"
#include "standin/net/frame.h"
#include "support/stream_capture.h"
#include "support/test_clock.h"

namespace vorn::test {
namespace {

using namespace fs;
using testing::ElementsAre;
using testing::HasSubstr;

// Nothing is ever sent to these.
IpAddr Ip(uint32_t last) { return IpAddr::V4(0xc6336400 + last); }

class BindingTableTest : public RpcTest {
 protected:
  // The process has exactly one address that is not loopback.
  BindingTableTest() {
    // Both variables are set only while the constructor runs, so StartRpc has to be called within
    // it.
    const ScopedEnv subnets("VORN_SUBNETS", "127.0.0.0/8");
    const ScopedEnv external("VORN_EXTERNAL", "203.0.113.1");
    port_ = StartRpc({.programs = {kTestProgram}}, 2);
  }

  static RpcBinding* Get(const BindingRequest& request) {
    return RpcBinding::GetBindingTo(request);
  }

  // A call on a new socket that seems to come from `source`.
  IncomingCall CallFrom(const IpAddr& source, const std::vector<IpAddr>& advertised) {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
    // The test's end stays open as long as the fixture. Closing it would look to the server like
    // the peer hanging up.
    peers_.emplace_back(ends[0]);
    OnRpcThread([&] {
      EXPECT_OK(RpcServer::Of(0)->sockets().Add(UniqueFd(ends[1]), {source, 999}, port_));
    });

    RpcHeader header;
    header.set_version(1);
    header.set_epoch(5);
    header.set_progproc(standin::ProgProc(kTestProgram, kEcho));
    header.set_seqno(1);
    header.set_callid(1);
    header.set_isrequest(true);
    header.set_listenport(5660);
    header.set_peerid(42);
    // The server can compare these addresses with the socket's source, which is what the tests
    // vary.
    for (const IpAddr& addr : advertised) {
      header.add_ipaddr(addr.ipv4());
    }
    const std::string frame =
        standin::Join(standin::Frame::Pack(header, "", "").Encode(standin::Layout::kPlain));
    // The socket doesn't block, so the check makes sure that the whole frame went out in one
    // write.
    EXPECT_EQ(write(ends[0], frame.data(), frame.size()), std::ssize(frame));
    return RpcThr::FetchNewCall(0);
  }

  TestClock clock_;
  uint16_t port_ = 0;
  std::vector<UniqueFd> peers_;
};

TEST_F(BindingTableTest, FindsABindingByAnyAddressAndExtendsIt) {
  // The repeated Ip(2) is stored once, and the first address given is the one shown for the peer.
  RpcBinding* binding = Get({.ips = {Ip(2), Ip(1), Ip(2)}, .port = 5660});
  EXPECT_EQ(binding->GetPeerSockAddr(), "198.51.100.2:5660");
  EXPECT_EQ(Get({.ips = {Ip(1)}, .port = 5660}), binding);
  // One shared address is enough to match, and the unknown Ip(3) is added at the end.
  EXPECT_EQ(Get({.ips = {Ip(3), Ip(1), Ip(2)}, .port = 5660}), binding);
  EXPECT_THAT(binding->Addresses(), ElementsAre(Ip(2), Ip(1), Ip(3)));
  EXPECT_EQ(binding->LowestPeerIp(), Ip(2).ipv4());

  BindingRequest many = {.port = 5660};
  for (uint32_t i = 1; i <= 20; ++i) {
    many.ips.push_back(Ip(i));
  }
  EXPECT_EQ(Get(many), binding);
  // The binding had three addresses, so 13 of the 17 new ones fit under the limit of 16. The rest
  // are left out without failing the request.
  EXPECT_EQ(binding->Addresses().size(), 16u);

  EXPECT_EQ(Get({.port = 5660}), nullptr);
  // Only instances 0 and 1 were started.
  EXPECT_EQ(Get({.ips = {Ip(1)}, .instance = 2}), nullptr);
  EXPECT_EQ(Get({.ips = {Ip(1)}, .instance = -1}), nullptr);
}

TEST_F(BindingTableTest, TellsPeersApart) {
  const BindingRequest base = {
      .ips = {Ip(1)}, .port = 5660, .peer_id = 7, .flags = kBindingLocated};
  // True means that the changed request still finds the binding. A peer id of 0 matches a known
  // one, the per-request flag plays no part in matching, and our own listening port counts as the
  // default.
  const std::vector<std::pair<std::function<void(BindingRequest&)>, bool>> cases = {
      {[](auto& request) { request.peer_id = 0; }, true},
      {[](auto& request) { request.flags |= kBindingPerRequest; }, true},
      {[&](auto& request) { request.listen_port = port_; }, true},
      {[](auto& request) { request.peer_id = 8; }, false},
      {[](auto& request) { request.flags = 0; }, false},
      {[](auto& request) { request.port = 5661; }, false},
      {[](auto& request) { request.listen_port = 1; }, false},
      {[](auto& request) { request.nat_ip = Ip(9); }, false},
      {[](auto& request) { request.instance = 1; }, false},
  };
  RpcBinding* binding = Get(base);
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each case changes a fresh copy, so that its one difference alone decides.
    BindingRequest request = base;
    cases[i].first(request);
    EXPECT_EQ(Get(request) == binding, cases[i].second) << i;
  }
  // The per-request flag of a matching request isn't taken over into the shared binding.
  EXPECT_EQ(binding->flags(), kBindingLocated);

  RpcBinding* nameless = Get({.ips = {Ip(2)}, .port = 5660, .flags = kBindingLocated});
  // A binding made without a peer id is found by a later request that has one.
  EXPECT_EQ(Get({.ips = {Ip(2)}, .port = 5660, .peer_id = 9, .flags = kBindingLocated}), nameless);
}

TEST_F(BindingTableTest, OurOwnPortIsReachedWithoutASocket) {
  const std::vector<IpAddr> loopback = {IpAddr::FromNumeric("127.0.0.1")};
  RpcBinding* local = Get({.ips = loopback, .port = port_});
  EXPECT_TRUE(local->is_local());
  EXPECT_EQ(Get({.ips = loopback, .port = port_}), local);
  EXPECT_NE(Get({.ips = loopback, .port = port_, .flags = kBindingNeverLocal}), local);

  // The port belongs to instance 0, so instance 1 needs a socket to it even though the address is
  // our own.
  RpcBinding* neighbour = Get({.ips = loopback, .port = port_, .instance = 1});
  EXPECT_FALSE(neighbour->is_local());
  EXPECT_TRUE(neighbour->is_local_ip());
}

TEST_F(BindingTableTest, ReportsANodeThatHasMovedToAnotherCluster) {
  RpcBinding* binding = Get({.ips = {Ip(1)}, .port = 5660, .cluster_name = "old"});
  const StreamCapture log(stderr);
  // The new name passes silently while the request brings no new address. Adding Ip(2) below
  // triggers the report, which lists the addresses from before the addition.
  EXPECT_EQ(Get({.ips = {Ip(1)}, .port = 5660, .cluster_name = "new"}), binding);
  EXPECT_EQ(log.Text(), "");
  EXPECT_EQ(Get({.ips = {Ip(1), Ip(2)}, .port = 5660, .cluster_name = "new"}), binding);
  EXPECT_THAT(log.Text(), HasSubstr("to cluster old, with the IP addresses: 198.51.100.1 \n"));
}

TEST_F(BindingTableTest, IncomingSocketsJoinTheBindingToTheirSender) {
  RpcBinding* known = Get({.ips = {Ip(1), Ip(2)}, .port = 5660});
  EXPECT_EQ(CallFrom(Ip(2), {Ip(1), Ip(2)})->binding, known);
  EXPECT_EQ(CallFrom(Ip(2), {Ip(1), Ip(2)})->binding, known);
  // The second socket from Ip(2) gets an entry of its own, so the address appears twice.
  EXPECT_THAT(known->Addresses(), ElementsAre(Ip(1), Ip(2), Ip(2)));

  // The source isn't among the advertised addresses, so it is taken for a translated one. The
  // first advertised address becomes the peer's, and the sender gets a separate binding.
  const IncomingCall translated = CallFrom(Ip(9), {Ip(1), Ip(2)});
  EXPECT_NE(translated->binding, known);
  EXPECT_EQ(translated->peer_addr, Ip(1));
  EXPECT_EQ(translated->nat_addr, Ip(9));
  EXPECT_EQ(translated->socket_addr, Ip(9));

  const IpAddr loopback = IpAddr::FromNumeric("127.0.0.1");
  // A loopback source isn't treated as translated: it is used as it stands, and the advertised
  // address is ignored.
  EXPECT_THAT(CallFrom(loopback, {Ip(1)})->binding->Addresses(), ElementsAre(loopback));
}

TEST_F(BindingTableTest, ADuplicateEndsAnAnonymousBindingWhichIsReusedAfter900Seconds) {
  IncomingCall late = CallFrom(Ip(5), {Ip(5)});
  RpcBinding* first = late->binding;
  EXPECT_NE(CallFrom(Ip(5), {Ip(5)})->binding, first);
  char byte;
  // A result of 0 is end of file, so the server has closed the first socket. One still open would
  // give -1 here.
  EXPECT_EQ(read(peers_.front().get(), &byte, 1), 0);

  clock_.Advance(Seconds(900));
  // At exactly 900 seconds the old binding isn't yet reused, but one second later it is. New
  // source addresses rule out a match by sender.
  EXPECT_NE(CallFrom(Ip(6), {Ip(6)})->binding, first);
  clock_.Advance(Seconds(1));
  EXPECT_EQ(CallFrom(Ip(7), {Ip(7)})->binding, first);
  // The pointer is in use again, but for another peer, so a reply to the earlier call must not go
  // out on it.
  EXPECT_THAT(RpcThr::SendReply(std::move(late), nullptr), StatusIs(ESTALE));
}

}  // namespace
}  // namespace vorn::test
