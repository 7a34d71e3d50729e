#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <deque>
#include <map>
#include <thread>

#include "base/byte_order.h"
#include "base/iovec.h"
#include "base/status_codes.h"
#include "dispatch/engine.h"
#include "dispatch/global_dispatch.h"
#include "proto/rpcheader.pb.h"
#include "rpc/binding/channel.h"
#include "rpc/rpc_fixture.h"
#include "rpc/rpc_server.h"
#include "rpc/wire/frame.h"

namespace vorn::test {
namespace {

using namespace fs;
using standin::Fault;
using standin::When;

class CallTest : public PlainAndSecureTest {};

INSTANTIATE_TEST_SUITE_P(Both, CallTest, testing::Bool(), SecurityName);

void OpenManyDescriptors() {
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The soft limit may be too low for the descriptors opened below.
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  // The descriptors stay open on return, so sockets opened later get numbers above 1100, beyond
  // the 1024 that select can handle.
  for (int fd = 0; fd <= 1100;) {
    fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  }
}

void MixCalls(RpcBinding* binding, int caller) {
  for (int round = 0; round < 10; ++round) {
    // The name holds caller, round and index, so an answer delivered to the wrong call can't go
    // unnoticed.
    const std::string name = std::to_string(caller) + "/" + std::to_string(round) + "/";
    std::deque<PendingCall> calls;
    for (int i = 0; i < 8; ++i) {
      calls.emplace_back(binding, kEcho, CallOptions(), name + std::to_string(i));
    }
    // The payload grows from nothing in round 0 to 22'500 bytes in round 9.
    const std::string sent = Pattern(round * 2500, caller);
    std::string received(sent.size(), '\0');
    const iovec out = MakeIov(sent);
    const iovec in = MakeIov(received);
    // This call blocks while the eight above are still in flight on the same binding.
    EXPECT_OK(Echo(binding, name, kEcho, {.payload = {&out, 1}, .reply_payload = {&in, 1}}));
    EXPECT_TRUE(received == sent);
    // Waiting goes in the order of sending, whatever order the answers came in.
    for (int i = 0; i < 8; ++i) {
      EXPECT_OK(calls[i].Wait());
      EXPECT_EQ(calls[i].answer(), name + std::to_string(i));
    }
  }
}

TEST_P(CallTest, ManyCallersGetTheirOwnAnswersOutOfOrderAndInPieces) {
  OpenManyDescriptors();
  StartRpc({.reserve_source_port = true}, 4);
  standin::Node& node = StartNode(2);
  // Every third call id is answered 1 to 4 ms late, so that others overtake it. The remaining
  // replies arrive in pieces of 7 bytes, or of 1001 when a payload would make too many small ones.
  node.faults().Add(kEchoCall, [](const standin::Request& request) {
    const uint32_t id = request.header->callid();
    return id % 3 == 0 ? Fault().Delay(Millis(1 + id % 4))
                       : Fault().InPieces(request.payload.empty() ? 7 : 1001);
  });

  std::vector<std::jthread> callers;
  for (int caller = 0; caller < 8; ++caller) {
    callers.emplace_back([&node, caller] { MixCalls(BindingTo(node, caller % 4), caller); });
  }
  // Clearing the vector joins the threads, so the counts below are final.
  callers.clear();
  // Each of the 8 callers makes 10 rounds of eight queued calls and one blocking call, 720 in all.
  EXPECT_EQ(node.log().Count(kEchoCall), 8u * 10 * 9);
  EXPECT_EQ(node.refused_frames(), 0u);
}

TEST_P(CallTest, MovesLargePayloadsBetweenManyVectors) {
  StartRpc();
  standin::Node& node = StartNode();

  // Gaps keep the vectors from being merged.
  const std::string memory = Pattern(1025 * 2048);
  std::vector<iovec> pieces;
  // 1024 vectors of 1023 bytes and one of 1024 add up to exactly 1 MiB. That is one vector more
  // than Linux takes in a single writev.
  for (size_t i = 0; i < 1025; ++i) {
    pieces.push_back(MakeIov(memory.data() + i * 2048, i < 1024 ? 1023 : 1024));
  }
  const std::string sent = IovsToString(pieces);
  ASSERT_EQ(sent.size(), size_t{1} << 20);

  std::string first(300'000, '\0');
  // Together the buffers offer 1'100'000 bytes for 1'048'576. The reply ends inside the second
  // one, whose last 51'424 bytes must remain 'x'.
  std::string second(800'000, 'x');
  const std::vector<iovec> two = {MakeIov(first), MakeIov(second)};
  const auto place = [&](uint32_t length, bool) {
    EXPECT_EQ(length, sent.size());
    return IovSpan(two);
  };
  ASSERT_OK(Echo(BindingTo(node), "two", kEcho, {.payload = pieces, .place_payload = place}));
  EXPECT_TRUE(node.log().Last().payload.view() == sent);
  EXPECT_TRUE(first + second == sent + std::string(1'100'000 - sent.size(), 'x'));

  std::string scattered(memory.size(), '\0');
  std::vector<iovec> many;
  // 2048 vectors of 512 bytes again hold exactly 1 MiB, with a gap of 512 bytes behind each.
  for (size_t i = 0; i < 2048; ++i) {
    many.push_back(MakeIov(scattered.data() + i * 1024, 512));
  }
  ASSERT_OK(
      Echo(BindingTo(node), Pattern(70'000), kEcho, {.payload = pieces, .reply_payload = many}));
  EXPECT_TRUE(IovsToString(many) == sent);
}

TEST_P(CallTest, SendsALoneVectorAsTheBodyAndHandsOverARawReply) {
  StartRpc();
  standin::Node& node = StartNode();
  const iovec body = MakeIov("not a message");
  std::string reply;
  const CallOptions options = {.payload = {&body, 1},
                               .raw_reply = [&](std::string_view bytes) { reply = bytes; }};
  // With no request message, the single vector travels as the body, so the node logs an empty
  // payload. The reply isn't parsed but handed over as bytes.
  ASSERT_OK(RpcThr::SendRequest(BindingTo(node), kTestProgram, kEcho, nullptr, nullptr, options));
  EXPECT_EQ(reply, "not a message");
  EXPECT_TRUE(node.log().Last().payload.empty());

  // A raw reply has no place for a payload, so one that brings some fails the call.
  node.faults().Add(kEchoCall, Fault().AppendPayload(10));
  EXPECT_THAT(RpcThr::SendRequest(BindingTo(node), kTestProgram, kEcho, nullptr, nullptr, options),
              StatusIs(EPROTO));
}

TEST_P(CallTest, SendsABodyInWireFormInPlaceOfTheMessage) {
  StartRpc();
  standin::Node& node = StartNode();
  // Both a message and a serialized body are given. The echoed text shows that the serialized one
  // was sent.
  const Key unsent = Text("not sent");
  const std::string body = Text("sent as written").SerializeAsString();
  const std::string bytes = Pattern(70'000);
  std::string back(bytes.size(), '\0');
  const iovec out = MakeIov(bytes);
  const iovec in = MakeIov(back);
  Key response;
  ASSERT_OK(
      RpcThr::SendRequest(BindingTo(node), kTestProgram, kEcho, &unsent, &response,
                          {.serialized = body, .payload = {&out, 1}, .reply_payload = {&in, 1}}));
  EXPECT_EQ(response.key(), "sent as written");
  EXPECT_TRUE(node.log().Last().payload.view() == bytes);
  EXPECT_TRUE(back == bytes);
}

TEST_P(CallTest, AnUnusableReplyFailsItsCallAndLeavesTheConnection) {
  StartRpc();
  standin::Node& node = StartNode();
  RpcBinding* binding = BindingTo(node);
  std::string small(99, '\0');
  const iovec room = MakeIov(small);
  // A payload that fills the room to the last byte is accepted, and the second of two replies
  // finds no waiting call and is dropped.
  const std::vector<std::pair<Fault, int>> cases = {
      {Fault().AppendPayload(99), 0},
      {Fault().Reject(), ENOSYS},
      {Fault().ReplyTwice(), 0},
  };
  for (const auto& [fault, code] : cases) {
    node.faults().Add(kEchoCall, fault);
    EXPECT_THAT(Echo(binding, "x", kEcho, {.reply_payload = {&room, 1}}), StatusIs(code));
    EXPECT_OK(Echo(binding));
  }
  // The text alone takes up the full limit, so the message around it makes the body too long.
  EXPECT_THAT(Echo(binding, std::string(kMaxBodyLen, 'x')), StatusIs(E2BIG));
  EXPECT_OK(Echo(binding));
  // None of these failures cost the connection.
  EXPECT_EQ(node.accepted_connections(), 1u);
}

TEST_P(CallTest, ABrokenConnectionFailsItsCallAndTheNextReconnects) {
  StartRpc({.reserve_source_port = true});
  standin::Node& node = StartNode();
  RpcBinding* binding = BindingTo(node);
  std::string buffer(100'000, '\0');
  const iovec room = MakeIov(buffer);
  // Claims more than it brings, which would swallow the replies behind it.
  const auto longer = [](uint32_t more) {
    return [more](std::string& bytes) {
      // The frame begins with its length as a big-endian 32-bit number, and raising that makes the
      // receiver wait for bytes that never come.
      StoreBE<uint32_t>(bytes.data(), LoadBE<uint32_t>(bytes.data()) + more);
    };
  };
  // The changed id makes the reply belong to no waiting call.
  const auto for_no_call = [](RpcHeader& header) { header.set_callid(header.callid() + 1000); };
  // In each case the byte stream, or the peer itself, can no longer be relied on. That includes a
  // payload one byte larger than the room for it, and a stray reply too long to be skipped. An
  // orderly close gives EPERM and a reset ECONNRESET.
  const std::vector<std::pair<Fault, int>> cases = {
      {Fault().AnswerBytes("\xff\xff"), EPROTO},
      {Fault().AnswerBytes("\xff\xff").AppendPayload(20'000), EPROTO},
      {Fault().AppendPayload(buffer.size() + 1), EPROTO},
      {Fault().DamageBytes(longer(1 << 20)), EPROTO},
      {Fault().EditHeader(for_no_call).DamageBytes(longer(kMaxStrayPayload + 1)), EPROTO},
      {Fault().Close(When::kBeforeReply), EPERM},
      {Fault().Reset(When::kBeforeReply), ECONNRESET},
      {Fault().AppendPayload(buffer.size()).Close(When::kInsideReply), EPERM},
      {Fault().EditHeader([](RpcHeader& header) { header.set_seqno(99); }), EPROTO},
      {Fault().DamageFrame([](standin::Frame& frame) { frame.body.back() ^= 1; }), EFAULT},
      {Fault().Reject(standin::kRejectTicket), kErrInvalidTicket},
      {Fault().Reject(standin::kRejectNoServerKey), kErrNoServerKey},
  };
  for (const auto& [fault, code] : cases) {
    node.faults().Add(kEchoCall, fault);
    EXPECT_THAT(Echo(binding, "x", kEcho, {.reply_payload = {&room, 1}}), StatusIs(code));
    EXPECT_OK(Echo(binding));
  }
  // Each case breaks one connection, and the echo after it opens the next.
  EXPECT_EQ(node.accepted_connections(), 1 + cases.size());
  // Two requests per case mean that a failed call wasn't quietly sent again.
  EXPECT_EQ(node.log().Count(kEchoCall), 2 * cases.size());
}

TEST_P(CallTest, SpreadsCallsOverTheAddressesThatAnswer) {
  StartRpc();
  standin::Node& node = StartNode(3);
  RpcBinding* binding = BindingTo(node);
  const auto spread_of_six = [&](size_t connections) {
    // The first call makes the binding connect. The log is cleared once all the connections are
    // up, so only the six calls below are counted.
    EXPECT_OK(Echo(binding));
    EXPECT_TRUE(AwaitConnected(binding, connections));
    node.log().Clear();
    for (int i = 0; i < 6; ++i) {
      EXPECT_OK(Echo(binding));
    }
    std::map<std::string, int> counts;
    for (const standin::Request& request : node.log().Requests(kEchoCall)) {
      ++counts[request.endpoint.address];
    }
    return counts;
  };
  using Counts = std::map<std::string, int>;
  EXPECT_EQ(spread_of_six(3), (Counts{{"127.0.0.1", 2}, {"127.0.0.2", 2}, {"127.0.0.3", 2}}));

  node.Stop();
  ASSERT_TRUE(AwaitConnected(binding, 0));
  // With no address left that answers, the call fails instead of waiting for one.
  EXPECT_THAT(Echo(binding), StatusIs(ECONNREFUSED));

  node.Start();
  node.Stop("127.0.0.1");
  // The binding recovers by itself, and six calls over the two remaining addresses give three
  // each.
  EXPECT_EQ(spread_of_six(2), (Counts{{"127.0.0.2", 3}, {"127.0.0.3", 3}}));
}

TEST_P(CallTest, AHalfWrittenRequestMovesToAnotherConnectionAndASentOneFails) {
  StartRpc();
  standin::Node& node = StartNode(2);
  RpcBinding* binding = BindingTo(node);
  ASSERT_OK(Echo(binding));
  ASSERT_TRUE(AwaitConnected(binding, 2));

  node.faults().Add(kEchoTooCall, Fault().Ignore());
  const PendingCall sent(binding, kEchoToo);
  ASSERT_TRUE(node.log().Await(kEchoTooCall));
  // The address of the unanswered call is the one to be stopped later.
  const std::string address = node.log().Last().endpoint.address;
  // Connections take turns, so this echo makes sure that the large request goes to the same
  // address as the unanswered one.
  ASSERT_OK(Echo(binding));  // the other connection's turn
  node.log().Clear();

  node.SetReading(false);
  // A fixed answer keeps the node from sending the payload back, for which the call has no room.
  node.faults().Add(kEchoCall, Fault().AnswerWith(Text("arrived")));
  // 24 MiB are more than the socket buffers take while the node isn't reading, so the request is
  // left partly written.
  const std::string bytes = Pattern(24 << 20);
  const iovec payload = MakeIov(bytes);
  const PendingCall half_written(binding, kEcho, {.payload = {&payload, 1}});
  ASSERT_FALSE(half_written.finished());
  node.Stop(address);
  // The node had received this request whole and may have acted on it, so repeating it could carry
  // it out twice. The half-written one can't have been acted on and may move.
  EXPECT_FALSE(sent.Wait().ok());

  node.SetReading(true);
  ASSERT_OK(half_written.Wait());
  // The request arrived once and complete, at the other address.
  ASSERT_EQ(node.log().Count(), 1u);
  EXPECT_NE(node.log().Last().endpoint.address, address);
  EXPECT_TRUE(node.log().Last().payload.view() == bytes);
}

TEST_F(RpcTest, CallsQueueInOrderBehindAFullSocket) {
  StartRpc();
  standin::Node& node = StartNode();
  RpcBinding* binding = BindingTo(node);
  ASSERT_OK(Echo(binding));
  node.SetReading(false);
  node.log().Clear();
  node.faults().Add(kEchoCall, Fault().AnswerWith(Text("")), standin::kAlways);

  const std::string bytes = Pattern(100'000);
  const iovec payload = MakeIov(bytes);
  std::deque<PendingCall> calls;
  // 300 payloads of 100'000 bytes make 30 MB, far more than the socket holds, so the later calls
  // have to queue.
  for (int i = 0; i < 300; ++i) {
    calls.emplace_back(binding, kEcho, CallOptions{.payload = {&payload, 1}}, std::to_string(i));
  }
  ASSERT_FALSE(calls.back().finished());
  node.SetReading(true);
  // Once the calls are gone, all 300 requests must be in the log.
  calls.clear();

  const std::vector<standin::Request> requests = node.log().Requests();
  ASSERT_EQ(requests.size(), 300u);
  for (size_t i = 0; i < requests.size(); ++i) {
    // The text is the position in the queue, so any change of order shows up.
    EXPECT_EQ(requests[i].As<Key>().key(), std::to_string(i));
    EXPECT_TRUE(requests[i].payload.view() == bytes);
  }
}

TEST_F(RpcTest, ABlockingCallNeverOvertakesAnEarlierCallOfItsThread) {
  StartRpc();
  standin::Node& node = StartNode();
  std::vector<int> sent;
  // Overtaking would depend on timing, so the pattern is repeated 200 times.
  for (int round = 0; round < 200; ++round) {
    const PendingCall first(BindingTo(node), kEchoToo);
    // The first call may still be waiting to be written when this one blocks. Had this one gone
    // ahead, the log would show kEcho before kEchoToo.
    ASSERT_OK(Echo(BindingTo(node)));
    ASSERT_OK(Echo(BindingTo(node)));
    sent.insert(sent.end(), {kEchoToo, kEcho, kEcho});
  }
  EXPECT_EQ(node.log().Procedures(), sent);
}

TEST_F(RpcTest, PlacesAnEmptyPayloadOnlyWhenAsked) {
  StartRpc();
  RpcBinding* binding = BindingTo(StartNode());
  int placed = 0;
  // The comma expression counts the call and then returns an empty span.
  const auto place = [&](uint32_t, bool) { return ++placed, IovSpan(); };
  ASSERT_OK(Echo(binding, "x", kEcho, {.place_payload = place}));
  // The reply has no payload, so without `always_place` the callback isn't used.
  EXPECT_EQ(placed, 0);
  ASSERT_OK(Echo(binding, "x", kEcho, {.place_payload = place, .always_place = true}));
  EXPECT_EQ(placed, 1);
}

// The hook sees the call end on the RPC thread, its placed payload already whole, before the
// caller returns; a failed call gives it the failure.
TEST_F(RpcTest, RunsACallsCompletingHookOnTheRpcThreadBeforeItsCaller) {
  StartRpc();
  standin::Node& node = StartNode();
  RpcBinding* binding = BindingTo(node);
  const std::string sent = Pattern(5000);
  const iovec out = MakeIov(sent);
  std::string room(sent.size(), '\0');
  const iovec in = MakeIov(room);
  const auto place = [&](uint32_t, bool) { return std::span<const iovec>(&in, 1); };
  std::vector<std::pair<Status, std::string>> seen;
  bool onRpcThread = false;
  const auto completing = [&](Status status) {
    // Copying the buffer inside the hook records what it held at that moment. A payload that
    // arrived later wouldn't be in the copy.
    seen.emplace_back(status, room);
    onRpcThread = RpcServer::Of(0)->OnOwnThread();
  };
  ASSERT_OK(Echo(binding, "x", kEcho,
                 {.payload = {&out, 1}, .place_payload = place, .completing = completing}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_OK(seen[0].first);
  EXPECT_TRUE(seen[0].second == sent);
  EXPECT_TRUE(onRpcThread);

  node.faults().Add(kEchoCall, Fault().Reject());
  EXPECT_THAT(Echo(binding, "x", kEcho, {.completing = completing}), StatusIs(ENOSYS));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_THAT(seen[1].first, StatusIs(ENOSYS));
}

TEST_F(RpcTest, DropsAnAddressAtWhichAnotherServerAnswers) {
  StartRpc();
  standin::Node& node = StartNode();
  BindingRequest request = RequestFor(node);
  request.flags = kBindingLocated;
  request.peer_id = node.id();
  // With the node's real id the call goes through, so the failures below come from the id alone.
  EXPECT_OK(Echo(RpcBinding::GetBindingTo(request)));

  // The request now expects another server at the same address.
  ++request.peer_id;
  RpcBinding* stale = RpcBinding::GetBindingTo(request);
  // The first call finds the wrong server and drops the address. It was the only one, so the
  // second call has nowhere to go.
  EXPECT_THAT(Echo(stale), StatusIs(ECONNRESET));
  EXPECT_THAT(Echo(stale), StatusIs(kErrNoAddress));
  EXPECT_EQ(stale->GetPeerSockAddr(), "INVALID IP:PORT");
  // A binding without addresses can't be matched any more, so the same request gets a new one.
  EXPECT_NE(RpcBinding::GetBindingTo(request), stale);
}

TEST_F(RpcTest, ClosingABindingFailsItsCallsFirst) {
  StartRpc();
  standin::Node& node = StartNode();
  RpcBinding* binding = BindingTo(node);
  node.faults().Add(kEchoCall, Fault().Ignore());
  const PendingCall call(binding, kEcho);
  // The request must have reached the node before the close, so that a call in flight is tested.
  ASSERT_TRUE(node.log().Await(kEchoCall));

  ASSERT_OK(RpcThr::CloseBinding(binding));
  EXPECT_THAT(call.Wait(), StatusIs(ECONNRESET));
  // A closed binding stays usable, and the next call connects again.
  EXPECT_OK(Echo(binding));
}

TEST_F(RpcTest, CallsTakenOutOfTheirBindingAreTheTakersToComplete) {
  StartRpc();
  standin::Node& node = StartNode();
  RpcBinding* binding = BindingTo(node);
  const auto held = node.faults().Hold(kEchoCall, 2);
  const PendingCall first(binding, kEcho, {}, "first");
  const PendingCall second(binding, kEcho, {}, "second");
  ASSERT_TRUE(held->Await(2));

  // The channel belongs to the RPC thread, so its calls are taken out there.
  OnRpcThread([&] {
    const std::vector<RpcWorkArea*> taken = binding->channel().RetrieveAllCallWA();
    EXPECT_EQ(taken.size(), 2u);
    // The first retrieval emptied the channel, so no call can be completed twice.
    EXPECT_TRUE(binding->channel().RetrieveAllCallWA().empty());
    for (RpcWorkArea* call : taken) {
      // The channel has forgotten these calls. Without this, the waits below would never return.
      binding->channel().server().CallAllCBs(*call, Status(ECANCELED));
    }
  });
  EXPECT_THAT(first.Wait(), StatusIs(ECANCELED));
  EXPECT_THAT(second.Wait(), StatusIs(ECANCELED));

  // Their replies find no call, and the connection goes on.
  held->Release();
  EXPECT_OK(Echo(binding));
}

TEST_F(RpcTest, ABlockingCallParksItsFiberAndABindingsCallReturnsToItsQueue) {
  StartRpc();
  standin::Node& node = StartNode();
  RpcBinding* binding = BindingTo(node);
  // The hold keeps the blocking call unfinished until the second call has run on the same queue.
  const auto held = node.faults().Hold(kEchoTooCall);
  Event parked_call_done;
  StartOperation(
      {.pool = "test", .queue = kCldbQueue}, [=] { return Echo(binding, "x", kEchoToo); },
      [&](Status status) {
        EXPECT_OK(status);
        parked_call_done.Set();
      });
  ASSERT_TRUE(held->Await());

  // These locals outlive the second call, because the test waits for its callback before leaving.
  const Key request = Text("x");
  Key response;
  Event second_call_done;
  GlobalDispatch::ExecuteAt(kCldbQueue, [&] {
    binding->SendRequest(kTestProgram, kEcho, &request, &response, {}, [&](Status status) {
      EXPECT_OK(status);
      // The callback returns to the queue from which the call was made, not to the RPC thread that
      // received the reply.
      EXPECT_EQ(GlobalDispatch::MyCpuQid(), kCldbQueue);
      second_call_done.Set();
    });
  });
  // The second call has to finish before the release. If the first one blocked the queue instead
  // of parking its fiber, this wait would never end.
  second_call_done.Wait();
  held->Release();
  parked_call_done.Wait();
}

}  // namespace
}  // namespace vorn::test
