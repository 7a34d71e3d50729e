#include <unistd.h>

#include <atomic>

#include "base/iovec.h"
#include "base/status_codes.h"
#include "proto/common.pb.h"
#include "rpc/binding/channel.h"
#include "rpc/rpc_fixture.h"
#include "rpc/rpc_server.h"
#include "rpc/serve/served_stats.h"
#include "standin/net/caller.h"
#include "support/test_clock.h"

namespace vorn::test {
namespace {

using namespace fs;
using standin::Caller;
using standin::Slice;

// The test thread is the host, which fetches the calls itself.
class Served {
 public:
  Served(uint16_t port, const std::shared_ptr<standin::Authority>& authority,
         const standin::TicketOptions& ticket = {})
      : caller({"127.0.0.1", port},
               {.ticket = authority ? std::optional(authority->Issue(ticket)) : std::nullopt}) {}

  IncomingCall Call(std::string payload = "", uint16_t procedure = kEcho) {
    EXPECT_OK(caller.Send({kTestProgram, procedure, "ping", {Slice(std::move(payload))}}));
    return RpcThr::FetchNewCall(0);
  }

  Caller caller;
};

RpcSettings Hosted() { return {.programs = {kTestProgram}}; }

class ServedCallTest : public PlainAndSecureTest {};

INSTANTIATE_TEST_SUITE_P(Both, ServedCallTest, testing::Bool(), SecurityName);

TEST_P(ServedCallTest, ReadsPayloadsOrSkipsThem) {
  Served peer(StartRpc(Hosted()), authority_);
  for (const size_t size : {0, 100, 1400, 1600, 50'000}) {
    const std::string sent = Pattern(size);
    std::string received(size, '\0');
    const std::vector<iovec> halves = {MakeIov(received.data(), size / 2),
                                       MakeIov(received.data() + size / 2, size / 2)};
    IncomingCall call = peer.Call(sent);
    EXPECT_EQ(call->body, "ping");
    EXPECT_EQ(call->payload_length, size);
    ASSERT_OK(RpcThr::GetData(call.get(), halves));
    ASSERT_OK(
        RpcThr::SendReply(std::move(call), nullptr, {.serialized = "pong", .payload = halves}));
    ASSERT_OK_AND_ASSIGN(const standin::Incoming reply, peer.caller.Receive());
    EXPECT_EQ(reply.body, "pong");
    EXPECT_TRUE(reply.payload == sent);

    call = peer.Call(sent + "!");
    EXPECT_THAT(RpcThr::GetData(call.get(), halves), StatusIs(EPROTO));
    ASSERT_OK(RpcThr::SendReply(std::move(call), nullptr));
    ASSERT_OK(peer.caller.Receive());

    ASSERT_OK(RpcThr::RejectCall(peer.Call(sent)));
    EXPECT_THAT(peer.caller.Receive(), StatusIs(ENOSYS));
  }
}

TEST_P(ServedCallTest, ACallWhoseConnectionHasClosedFailsItsReadAndItsReply) {
  RpcSettings settings = Hosted();
  static int host;
  settings.reply_thread = true;
  settings.attach_thread = [] { return &host; };
  Served peer(StartRpc(settings), authority_);
  IncomingCall call = peer.Call(Pattern(5000));
  RpcBinding::CloseIncomingConnection(*call, nullptr);

  std::string buffer(5000, '\0');
  const iovec room = MakeIov(buffer);
  EXPECT_THAT(RpcThr::GetData(call.get(), {&room, 1}), StatusIs(ENOTCONN));
  EXPECT_THAT(Echo(call->binding), StatusIs(EADDRNOTAVAIL));
  Event sent;
  RpcThr::SendReply(std::move(call), nullptr, {}, [&](void* host_env, Status status) {
    EXPECT_EQ(host_env, &host);
    EXPECT_THAT(status, StatusIs(ESTALE));
    sent.Set();
  });
  sent.Wait();
  EXPECT_THAT(peer.caller.Receive(), StatusIs(ECONNRESET));
}

class EchoProgram : public RpcProgram {
 public:
  EchoProgram() : RpcProgram(kTestProgram) {}

  void RequestArrived(IncomingCall call) override {
    last_caller = call->binding;
    const std::string body = call->body;
    RpcThr::SendReply(std::move(call), nullptr, {.serialized = body}).IgnoreError();
  }

  std::atomic<RpcBinding*> last_caller = nullptr;
};

TEST_P(ServedCallTest, TwoInstancesCallEachOtherOverOneConnectionAcrossAKeyChange) {
  const TestClock clock;
  StartRpc({.dispatch_threads = 2}, 2);
  static auto& program = *new EchoProgram;
  ASSERT_OK(RpcThr::ExportProgram(&program, 0));
  ASSERT_OK(RpcThr::ExportProgram(&program, 1));
  RpcBinding* forward = RpcBinding::GetBindingTo({.ips = {IpAddr::FromNumeric("127.0.0.1")},
                                                  .port = RpcServer::Of(1)->port(),
                                                  .cluster_name = kCluster});
  ASSERT_OK(Echo(forward));
  RpcBinding* backward = program.last_caller;
  const std::optional<RpcKey> first_key = forward->SessionKey();
  forward->DoNotTimeout();
  backward->DoNotTimeout();
  ASSERT_OK(Echo(backward));
  EXPECT_EQ(program.last_caller, forward);

  Tick(33'000, 0);
  Tick(33'000, 1);
  for (int i = 0; i < 3; ++i) {
    ASSERT_OK(Echo(forward));
    ASSERT_OK(Echo(backward));
  }
  EXPECT_EQ(forward->SessionKey(), backward->SessionKey());
  EXPECT_EQ(forward->SessionKey() != first_key, GetParam());
}

TEST_F(RpcTest, CountsServedCallsAndLargeProceduresInTheTotalsOnly) {
  TestClock clock;
  static ServedCallStats stats;
  RpcThr::InitCLDBRpcStats(&stats);
  Served peer(StartRpc(Hosted()), nullptr);
  IncomingCall call = peer.Call("", 427);
  clock.Advance(Millis(30));
  RpcThr::CopyRpcSlabInfo();
  ASSERT_OK(RpcThr::SendReply(std::move(call), nullptr));
  ASSERT_OK(RpcThr::RejectCall(peer.Call("", 428)));

  EXPECT_THAT(stats.procedures[0][0], testing::FieldsAre(2, 1, 30));
  EXPECT_THAT(stats.procedures[0][427], testing::FieldsAre(1, 0, 30));
  EXPECT_THAT(stats.procedures[1][0], testing::FieldsAre(0, 0, 0));
  EXPECT_EQ(stats.pools[0].contexts.in_use, 1u);
}

TEST_F(RpcTest, AnUpCallTakesThePlaceOfTheDispatchThreads) {
  Served peer(StartRpc(Hosted()), nullptr);
  RpcThr::SetUpCall([](IncomingCall call) {
    RpcBinding::SendReply(std::move(call), nullptr, {.serialized = "up"}, nullptr);
  });
  ASSERT_OK_AND_ASSIGN(const auto reply, peer.caller.Exchange({kTestProgram, kEcho}));
  EXPECT_EQ(reply.body, "up");
  EXPECT_THAT(peer.caller.Exchange({kTestProgram + 1, kEcho}), StatusIs(ECONNRESET));
}

class SecureServerTest : public RpcTest {
 protected:
  SecureServerTest() {
    MakeSecure();
    RpcSettings settings = Hosted();
    settings.host_id = 7;
    port_ = StartRpc(settings);
  }

  static standin::Credentials Stranger() { return {getuid() + 1, {5}, "stranger"}; }

  TestClock clock_;
  uint16_t port_ = 0;
};

TEST_F(SecureServerTest, ATicketDecidesTheCallersRights) {
  const struct {
    standin::TicketOptions ticket;
    CallerRights rights;
  } cases[] = {
      {{}, {true, false, false}},
      {{.user = Stranger(), .local_user_resolution = true}, {false, false, true}},
      {{.user = Stranger(), .can_impersonate = true}, {true, false, false}},
      {{.user = Stranger(), .can_impersonate = true, .impersonated_uids = {9}},
       {true, true, false}},
  };
  for (const auto& [ticket, rights] : cases) {
    Served peer(port_, authority_, ticket);
    const IncomingCall call = peer.Call();
    EXPECT_EQ(call->creds->uid(), ticket.user.uid);
    EXPECT_THAT(call->rights,
                testing::FieldsAre(rights.privileged, rights.privileged_with_ids, rights.flag_b));
  }
}

TEST_F(SecureServerTest, RejectsTicketsThatItCannotUse) {
  const std::vector<std::pair<standin::TicketOptions, int>> cases = {
      {{.lifetime = -std::chrono::hours(1)}, EKEYREJECTED},
      {{.addresses = {"192.0.2.99"}}, EKEYREJECTED},
      {{.key_type = CldbKey}, ENOKEY},
  };
  for (const auto& [ticket, code] : cases) {
    EXPECT_THAT(Served(port_, authority_, ticket).caller.Connect(), StatusIs(code));
  }
}

TEST_F(SecureServerTest, TakesARenewedTicketAndKeepsTheOldOneOtherwise) {
  Served peer(port_, authority_);
  const auto refresh = [&](const standin::TicketOptions& ticket) {
    RefreshTicketReq request;
    request.set_encryptedticket(authority_->Issue(ticket).encryptedticket());
    RefreshTicketResp response;
    EXPECT_OK(peer.caller.Call(SecureServerProgramId, RefreshTicketProc, request, &response));
    return response;
  };
  EXPECT_EQ(refresh({.user = Stranger(), .addresses = {"192.0.2.99"}}).status(), EINVAL);
  EXPECT_EQ(peer.Call()->creds->uid(), getuid());
  EXPECT_FALSE(refresh({.user = Stranger(), .addresses = {"127.0.0.1"}}).has_status());
  EXPECT_EQ(peer.Call()->creds->uid(), Stranger().uid);
  EXPECT_THAT(peer.caller.Exchange({SecureServerProgramId, 3}), StatusIs(ENOSYS));
}

TEST_F(SecureServerTest, ASessionEndsAtTheKeyChangeAfterItsTicketHasExpired) {
  Served peer(port_, authority_, {.lifetime = Seconds(60)});
  IncomingCall first = peer.Call();
  OnRpcThread([&] { first->binding->channel().keys().set_rotation(true); });
  clock_.Advance(Seconds(120));
  EXPECT_OK(RpcThr::SendReply(std::move(first), nullptr));
  EXPECT_OK(peer.caller.Receive());

  Tick(33'000);
  EXPECT_THAT(RpcThr::SendReply(peer.Call(), nullptr), StatusIs(ETIME));
  EXPECT_THAT(peer.caller.Receive(), StatusIs(ECONNRESET));
}

}  // namespace
}  // namespace vorn::test
