/*
 * Drives a live node over loopback connections and checks what it answers, logs and refuses. A
 * Caller sends requests to an EchoNode, whose echoes counts the echo calls carried out, while
 * faults added to the node's script change, lose, hold or cut off chosen replies. A fault added
 * without a count is spent after one matching request, so the order of faults and requests decides
 * the outcome. SetReading(false) lets requests pile up, so that the node finds several at once.
 */
#include "standin/net/node.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "echo_node.h"
#include "proto/cldb.pb.h"
#include "support/eventually.h"

namespace vorn::standin {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The EchoNode base is built before the member caller, which needs the node's endpoint, and is
// destroyed after it.
class NodeTest : public ::testing::Test, public EchoNode {
 protected:
  Caller caller{node.endpoint()};
};

TEST_F(NodeTest, CarriesPayloadsOfManyVectorsBothWays) {
  Payload payload;
  // 1500 pieces are more than the 1024 that Linux takes in one vectored write, so the payload
  // can't leave in a single call. Each piece is filled with its index modulo 256, which makes
  // neighbours in the wrong order show.
  for (int i = 0; i < 1500; ++i) {
    payload.emplace_back(std::string(1000, static_cast<char>(i)));
  }
  Outgoing request = Echo("body", payload);
  request.edit_header = [](fs::RpcHeader& header) { header.set_islocal(true); };

  const auto reply = caller.Exchange(request);
  ASSERT_EQ(reply.code(), 0);
  EXPECT_EQ(reply->body, "body");
  EXPECT_TRUE(reply->payload == Join(payload));
  EXPECT_EQ(reply->header.peerid(), node.id());
  EXPECT_EQ(reply->header.capabilities(), 1);
}

TEST_F(NodeTest, AnswersWhatItCannotServeWithAStatus) {
  fs::cldb::ResolveCredsResponse reply;
  ASSERT_EQ(caller.Call(kProgram, 99, reply, &reply).code(), 0);
  EXPECT_EQ(reply.status(), EOPNOTSUPP);

  // The body announces a field of 127 bytes and then ends, so it can't be parsed.
  ASSERT_TRUE(reply.ParseFromString(caller.Exchange({kProgram, kWhoAmI, "\x0a\x7f"})->body));
  EXPECT_EQ(reply.status(), EINVAL);
}

TEST_F(NodeTest, HangsUpOnBrokenFramesOnly) {
  const std::map<std::string, Outgoing> cases = {
      {"program", {.program = 668}},
      {"version", {.program = kProgram, .edit_header = [](auto& h) { h.set_version(2); }}},
      {"no call id", {.program = kProgram, .edit_header = [](auto& h) { h.clear_callid(); }}},
      {"header check", {.program = kProgram, .damage_frame = [](Frame& f) { ++f.header_check; }}},
      {"body check", {.program = kProgram, .damage_frame = [](Frame& f) { ++f.body_check; }}},
      {"long header", {.program = kProgram, .damage_bytes = [](std::string& b) { b[4] = 3; }}},
      {"short total", {.program = kProgram, .damage_bytes = [](std::string& b) { --b[3]; }}},
  };
  for (const auto& [name, request] : cases) {
    // The shared connection must go on working after each hang-up, while each broken frame gets a
    // connection of its own to lose.
    EXPECT_EQ(caller.Exchange(Echo()).code(), 0);
    EXPECT_EQ(Caller(node.endpoint()).Exchange(request).code(), ECONNRESET) << name;
  }
  EXPECT_EQ(node.refused_frames(), cases.size());
}

TEST_F(NodeTest, PlaysItsScriptInOrderAndLogsEveryRequest) {
  using Request = fs::cldb::ResolveCredsRequest;
  using Reply = fs::cldb::ResolveCredsResponse;
  const Match who{kProgram, kWhoAmI};
  node.faults().Add(who.On(node.id() + 1), Fault().Answer(EIO), kAlways);
  node.faults().Add(who.Where<Request>([](auto& r) { return r.creds().uid() == 4; }),
                    Fault().Edit<Reply>([](Reply& reply) { reply.set_uid(reply.uid() * 10); }));
  node.faults().Add(who, Fault().Answer(ESRCH), 2);
  node.faults().Add(who, Fault().Reject());

  // The echo matches no fault. Uids 1 and 2 use up ESRCH, 3 falls through to the rejection, the
  // first 4 is edited to 40, and the second 4 finds the faults that would match it spent. The EIO
  // fault waits for another node id and stays idle.
  EXPECT_EQ(caller.Exchange(Echo()).code(), 0);
  EXPECT_EQ(WhoAmI(caller, 1).status(), ESRCH);
  EXPECT_EQ(WhoAmI(caller, 2).status(), ESRCH);
  EXPECT_EQ(WhoAmI(caller, 3).status(), -ENOSYS);
  EXPECT_EQ(WhoAmI(caller, 4).uid(), 40);
  EXPECT_EQ(WhoAmI(caller, 4).uid(), 4);

  EXPECT_THAT(node.log().Procedures(), ElementsAre(1, 2, 2, 2, 2, 2));
  // Index 2 is the call with uid 3: a rejected request is logged too.
  EXPECT_EQ(node.log().Messages<Request>(who)[2].creds().uid(), 3);
  EXPECT_EQ(node.log().Last().creds->uid, 4);
  EXPECT_EQ(node.log().Last().endpoint, node.endpoint());

  // Each logged request keeps the header that it came with.
  std::set<uint32_t> call_ids;
  for (const auto& request : node.log().Requests()) call_ids.insert(request.header->callid());
  EXPECT_EQ(call_ids.size(), 6);
}

// The procedures' messages are used again from request to request, and one procedure that runs
// inside another of the same types still has messages of its own.
TEST(Service, GivesEachRequestAndEachNestedCallMessagesOfTheirOwn) {
  using Request = fs::cldb::ResolveCredsRequest;
  using Reply = fs::cldb::ResolveCredsResponse;
  Service service(EchoNode::kProgram);
  service.Add(1, [&](Call& call, const Request& request, Reply* reply) {
    EXPECT_FALSE(reply->has_uid());
    if (request.creds().uid() > 0) {
      Request inner;
      inner.mutable_creds()->set_uid(request.creds().uid() - 1);
      Reply nested;
      EXPECT_TRUE(nested.ParseFromString(service.Run(1, call, inner.SerializeAsString())));
      // The outer uid is read after the nested run, so a request shared between the two would show
      // here as the inner uid. From 3 the calls go down to 0 and come back as 0, 1, 2 + 10 * 1 =
      // 12 and 3 + 10 * 12 = 123.
      reply->set_uid(request.creds().uid() + 10 * nested.uid());
    }
    return Status::Ok();
  });
  Call call(0, {}, false, nullptr);
  // 0 comes after 3 and sends no uid at all, so a message not cleared between runs would give it a
  // leftover value.
  for (const uint32_t uid : {3, 0, 2}) {
    Request request;
    if (uid > 0) request.mutable_creds()->set_uid(uid);
    Reply reply;
    ASSERT_TRUE(reply.ParseFromString(service.Run(1, call, request.SerializeAsString())));
    EXPECT_EQ(reply.uid(), uid == 3 ? 3 + 10 * (2 + 10 * 1) : uid == 2 ? 2 + 10 * 1 : 0) << uid;
    EXPECT_EQ(reply.status(), 0);
  }
}

TEST_F(NodeTest, FaultsOfTheTransport) {
  struct Case {
    std::string name;
    Fault fault;
    int status;
    // How often the echo ran. A fault at kBeforeRequest and a rejection leave it at 0; the others
    // still let it run, even where the caller sees an error.
    int carried_out;
  };
  const Case cases[] = {
      {"close first", Fault().Close(When::kBeforeRequest), ECONNRESET, 0},
      {"reset first", Fault().Reset(When::kBeforeRequest), ECONNRESET, 0},
      {"close before reply", Fault().Close(When::kBeforeReply), ECONNRESET, 1},
      {"reset inside reply", Fault().Reset(When::kInsideReply), ECONNRESET, 1},
      {"close after reply", Fault().Close(When::kAfterReply), 0, 1},
      {"byte by byte", Fault().InPieces(1), 0, 1},
      {"late", Fault().Delay(2ms), 0, 1},
      {"wrong epoch", Fault().EditHeader([](auto& header) { header.set_epoch(99); }), EPROTO, 1},
      {"check byte", Fault().DamageFrame([](Frame& frame) { ++frame.body_check; }), EFAULT, 1},
      {"length", Fault().DamageBytes([](std::string& bytes) { bytes[3] = 11; }), E2BIG, 1},
      {"no server key", Fault().Reject(kRejectNoServerKey), ENOKEY, 0},
  };
  for (const Case& each : cases) {
    echoes = 0;
    node.faults().Add(Echoes(), each.fault);
    EXPECT_EQ(Caller(node.endpoint()).Exchange(Echo()).code(), each.status) << each.name;
    EXPECT_EQ(echoes, each.carried_out) << each.name;
  }
}

// Replies to requests that arrived together may leave together, but in order, and those before a
// hang-up leave before it.
TEST_F(NodeTest, AnswersRequestsThatArriveTogetherInOrderUpToAHangUp) {
  const Match cut{kProgram, kEcho, 0, [](const Request& request) { return request.body == "c"; }};
  node.faults().Add(cut, Fault().Close(When::kBeforeReply));
  ASSERT_TRUE(caller.Connect().ok());
  node.SetReading(false);
  for (const char* body : {"1", "2", "3", "c", "5"}) ASSERT_TRUE(caller.Send(Echo(body)).ok());
  node.SetReading(true);

  for (const char* body : {"1", "2", "3"}) EXPECT_EQ(caller.Receive()->body, body);
  EXPECT_EQ(caller.Receive().code(), ECONNRESET);
  // 1, 2, 3 and c were carried out, as the fault strikes c only before its reply; 5 came after the
  // hang-up and did not run.
  EXPECT_EQ(echoes, 4);
}

TEST_F(NodeTest, SendsAReplysHeadApartWithTheSameBytesAndInOrder) {
  Payload payload;
  for (int i = 0; i < 200; ++i) payload.emplace_back(std::string(1000, static_cast<char>(i)));
  const auto apart = [&](std::string body, Payload with) {
    return Outgoing{kProgram, kEchoHeadApart, std::move(body), std::move(with)};
  };

  // Alone, with and without a payload.
  for (const Payload& sent : {payload, Payload()}) {
    const auto reply = caller.Exchange(apart("alone", sent));
    ASSERT_EQ(reply.code(), 0);
    EXPECT_EQ(reply->body, "alone");
    EXPECT_TRUE(reply->payload == Join(sent));
  }

  // Among replies to requests that arrived together.
  node.SetReading(false);
  ASSERT_TRUE(caller.Send(Echo("1")).ok());
  ASSERT_TRUE(caller.Send(apart("2", payload)).ok());
  ASSERT_TRUE(caller.Send(Echo("3")).ok());
  node.SetReading(true);
  for (const char* body : {"1", "2", "3"}) {
    const auto reply = caller.Receive();
    ASSERT_EQ(reply.code(), 0);
    EXPECT_EQ(reply->body, body);
    // Only the middle reply has a payload, so bytes that slipped past a neighbour's head would
    // show in 1 or 3.
    EXPECT_TRUE(reply->payload == (std::string_view(body) == "2" ? Join(payload) : ""));
  }
}

TEST_F(NodeTest, DamagesAPayloadWithoutTouchingItsSource) {
  node.faults().Add(Echoes(), Fault().FlipPayloadByte(4).AppendPayload(2));
  // Position 4 in three bytes comes round to index 1, where b (0x62) arrives as 8 (0x38); the two
  // x are the appended bytes. The log still has abc, so the damage is done to other bytes than the
  // logged ones.
  EXPECT_EQ(caller.Exchange(Echo("", {Slice("abc")}))->payload, "a8cxx");
  EXPECT_EQ(node.log().Last().payload.view(), "abc");
}

TEST_F(NodeTest, LosesRepeatsAndReordersReplies) {
  node.faults().Add(Echoes(), Fault().Ignore());
  node.faults().Add(Echoes(), Fault().LoseReply());
  const auto held = node.faults().Hold(Echoes(), 3);
  node.faults().Add(Echoes(), Fault().ReplyTwice());
  // a is ignored and does not run, b runs but loses its reply, c, d and e are held, and f is
  // answered twice. So f overtakes the held replies, and five echoes have run.
  for (const char* body : {"a", "b", "c", "d", "e", "f"}) {
    ASSERT_TRUE(caller.Send(Echo(body)).ok());
  }
  EXPECT_EQ(caller.Receive()->body, "f");
  EXPECT_EQ(caller.Receive()->body, "f");
  EXPECT_EQ(echoes, 5);

  ASSERT_TRUE(held->Await(3));
  // ReleaseOne lets the oldest go, c; of d and e the newer then leaves first.
  ASSERT_TRUE(held->ReleaseOne());
  held->ReleaseNewestFirst();
  for (const char* body : {"c", "e", "d"}) {
    EXPECT_EQ(caller.Receive()->body, body);
  }
}

TEST(Node, HeldRepliesMayOutliveIt) {
  auto echo = std::make_unique<EchoNode>();
  const auto held = echo->node.faults().Hold(AnyCall());
  Caller caller(echo->node.endpoint());
  ASSERT_TRUE(caller.Send(EchoNode::Echo()).ok());
  ASSERT_TRUE(held->Await());
  echo.reset();
  held->Release();
  EXPECT_EQ(caller.Receive().code(), ECONNRESET);
}

TEST_F(NodeTest, StopsFromInsideAFaultAndComesBackOnItsPort) {
  // Stop is called from within the handling of the request that it cuts off, before the echo runs.
  node.faults().Add(Echoes(), Fault().Before([this] { node.Stop(); }));
  EXPECT_EQ(caller.Exchange(Echo()).code(), ECONNRESET);
  EXPECT_EQ(Caller(node.endpoint()).Connect().code(), ECONNREFUSED);
  EXPECT_FALSE(node.running());
  EXPECT_EQ(echoes, 0);

  // The fault is spent, so the echo after the restart gets through.
  node.Start();
  EXPECT_EQ(Caller(node.endpoint()).Exchange(Echo()).code(), 0);
}

TEST(Node, StopsOneOfSeveralAddresses) {
  EchoNode echo({.addresses = {"127.0.0.1", "127.0.0.2"}, .secondary_ports = 1});
  const uint16_t port = echo.node.ports().at(1);
  Caller first({"127.0.0.1", port});
  Caller second({"127.0.0.2", port});
  // Both connections are in use before the stop, so that one can be seen to end and the other to
  // go on.
  ASSERT_TRUE(first.Exchange(EchoNode::Echo()).ok() && second.Exchange(EchoNode::Echo()).ok());

  echo.node.Stop("127.0.0.2");
  EXPECT_EQ(first.Exchange(EchoNode::Echo()).code(), 0);
  EXPECT_EQ(second.Receive().code(), ECONNRESET);
  EXPECT_EQ(Caller({"127.0.0.2", port}).Connect().code(), ECONNREFUSED);
  EXPECT_EQ(echo.node.open_connections(), 1);
}

// As a server does in every frame: all its addresses, the port they go with, its id and its RDMA
// port, together.
TEST(Node, NamesItselfInEachReply) {
  EchoNode echo({.addresses = {"127.0.0.1", "127.0.0.2"}, .secondary_ports = 1});
  const uint16_t port = echo.node.ports().at(1);
  const auto reply = Caller({"127.0.0.2", port}).Exchange(EchoNode::Echo());
  ASSERT_EQ(reply.code(), 0);
  const fs::RpcHeader& header = reply->header;
  EXPECT_THAT(header.ipaddr(), ElementsAre(0x7f000001u, 0x7f000002u));
  EXPECT_EQ(header.listenport(), port);
  EXPECT_EQ(header.peerid(), echo.node.id());
  EXPECT_TRUE(header.has_rdmaport());
  EXPECT_EQ(header.rdmaport(), 0u);
}

TEST(Node, ListensOnLoopbackOnly) {
  // The wildcard addresses would also take connections from other machines, so Listen refuses
  // them.
  EXPECT_EQ(Socket::Listen({"0.0.0.0"}).code(), EADDRNOTAVAIL);
  EXPECT_EQ(Socket::Listen({"::"}).code(), EADDRNOTAVAIL);
}

TEST_F(NodeTest, SilentItLogsAndNotReadingItWaits) {
  node.SetSilent(true);
  ASSERT_TRUE(caller.Send(Echo("lost")).ok());
  // Reading may stop only once the first request is logged, or it could lie unread and be answered
  // later.
  ASSERT_TRUE(node.log().Await(Echoes()));
  node.SetReading(false);
  ASSERT_TRUE(caller.Send(Echo("waits")).ok());
  ASSERT_TRUE(Caller(node.endpoint()).Connect().ok());
  // Connect can succeed before the node accepts, so the count has to be waited for. The node goes
  // on accepting while it does not read.
  ASSERT_TRUE(test::Eventually([&] { return node.accepted_connections() == 2; }));
  EXPECT_EQ(node.log().Count(), 1);

  // Silence ends before reading starts, otherwise the waiting request could be read and left
  // without an answer.
  node.SetSilent(false);
  node.SetReading(true);
  EXPECT_EQ(caller.Receive()->body, "waits");
}

}  // namespace
}  // namespace vorn::standin
