/*
 * Checks that large messages are parsed and serialised on a separate queue without holding up
 * small ones or losing track of their calls. A Stall blocks that one queue, the test watches what
 * the RPC thread still does meanwhile, and the release lets the large message through. The tests
 * run on a plain and on a secure cluster.
 */
#include "base/iovec.h"
#include "dispatch/global_dispatch.h"
#include "rpc/binding/channel.h"
#include "rpc/rpc_fixture.h"
#include "standin/net/caller.h"

namespace vorn::test {
namespace {

using namespace fs;
using standin::Fault;

constexpr size_t kLarge = 1000;

// Keeps the one offload queue busy until it is released.
class Stall {
 public:
  Stall() {
    // The task holds its own reference to the gate, so the event outlives the Stall if the task is
    // still waiting when the Stall is destroyed.
    GlobalDispatch::ExecuteAt(kFirstCompressionQueue, [gate = gate_] { gate->Wait(); });
  }
  ~Stall() { Release(); }

  void Release() { gate_->Set(); }

 private:
  const std::shared_ptr<Event> gate_ = std::make_shared<Event>();
};

class OffloaderTest : public PlainAndSecureTest {
 protected:
  const uint16_t port_ =
      StartRpc({.programs = {kTestProgram}, .offload_threads = 1, .offload_min_size = kLarge});
};

INSTANTIATE_TEST_SUITE_P(Both, OffloaderTest, testing::Bool(), SecurityName);

TEST_P(OffloaderTest, ALargeReplyIsParsedElsewhereAndOutlivesItsTimeOutThere) {
  standin::Node& node = StartNode();
  Stall stall;
  const PendingCall large(BindingTo(node), kEcho, {.timeout = Seconds(200)}, Pattern(kLarge));
  EXPECT_OK(Echo(BindingTo(node), "small"));  // its reply comes second
  // The small reply is in, so the large one has arrived and is held up by the stall. The ticks run
  // past its time-out, which must not end a call whose reply is already here.
  Tick(2001);
  EXPECT_FALSE(large.finished());
  // Needed before the end of the scope: large is destroyed before stall, and its destructor would
  // wait on a queue that is still blocked.
  stall.Release();
  EXPECT_OK(large.Wait());
  EXPECT_EQ(large.answer(), Pattern(kLarge));
}

TEST_P(OffloaderTest, ThePayloadWaitsForItsBody) {
  standin::Node& node = StartNode();
  RpcBinding* binding = BindingTo(node);
  for (const size_t size : {10, 50'000}) {
    const std::string sent = Pattern(size);
    std::string received(size, '\0');
    const iovec out = MakeIov(sent);
    const iovec in = MakeIov(received);
    const CallOptions options = {.payload = {&out, 1}, .reply_payload = {&in, 1}};
    node.faults().Add(kEchoCall, Fault().EditReply([](standin::Reply it) { it.body += "\xff"; }));
    EXPECT_THAT(Echo(binding, Pattern(kLarge), kEcho, options), StatusIs(EPROTO));
    EXPECT_OK(Echo(binding, Pattern(kLarge), kEcho, options));
    EXPECT_TRUE(received == sent);
  }
  // One connection at the start and a new one after the spoilt reply of each of the two rounds: 1
  // + 2 = 3.
  EXPECT_EQ(node.accepted_connections(), 3u);  // a body that does not parse ends its connection

  const auto received = [&] {
    uint64_t bytes = 0;
    OnRpcThread([&] { bytes = binding->channel().counters().bytes_received; });
    return bytes;
  };
  // Taken before the call is sent, so that growth shows its reply coming in. The binding is then
  // closed while the body cannot yet be parsed.
  const uint64_t before = received();
  Stall stall;
  node.faults().Add(kEchoCall, Fault().AppendPayload(100));
  const PendingCall orphan(binding, kEcho, {}, Pattern(kLarge));
  EXPECT_TRUE(Eventually([&] { return received() > before; }));
  EXPECT_OK(RpcThr::CloseBinding(binding));
  stall.Release();
  EXPECT_THAT(orphan.Wait(), StatusIs(ENOTCONN));
}

TEST_P(OffloaderTest, ALargeReplyIsSerialisedElsewhere) {
  standin::Caller caller({"127.0.0.1", port_},
                         {authority_ ? std::optional(authority_->Issue()) : std::nullopt});
  const auto next_call = [&] {
    EXPECT_OK(caller.Send({kTestProgram, kEcho}));
    return RpcThr::FetchNewCall(0);
  };
  const Key large = Text(Pattern(kLarge));
  const Key small = Text("small");
  const iovec payload = MakeIov("payload");

  Stall stall;
  // This form does not wait. The blocking one used for the small reply would sit behind the stall,
  // which this same thread has to release.
  RpcBinding::SendReply(next_call(), &large, {.payload = {&payload, 1}}, nullptr);
  EXPECT_OK(RpcThr::SendReply(next_call(), &small));
  EXPECT_EQ(caller.Receive().value_or({}).body, small.SerializeAsString());
  stall.Release();
  const standin::Incoming late = caller.Receive().value_or({});
  EXPECT_EQ(late.body, large.SerializeAsString());
  EXPECT_EQ(late.payload, "payload");
}

}  // namespace
}  // namespace vorn::test
