#include <atomic>
#include <thread>

#include "base/iovec.h"
#include "rpc/rpc_fixture.h"
#include "rpc/rpc_server.h"
#include "support/stream_capture.h"
#include "support/test_clock.h"

namespace vorn::test {
namespace {

using namespace fs;
using standin::Fault;
using testing::HasSubstr;

class TimeoutTest : public RpcTest {
 protected:
  void SetUp() override {
    StartRpc();
    node_ = &StartNode();
    binding_ = BindingTo(*node_);
    ASSERT_OK(Echo(binding_));
    node_->log().Clear();
  }

  // The options of a call whose reply claims 256 more bytes of payload than it brings; `placed_` is
  // set once its vectors (all of `room_`) are named.
  CallOptions StalledPayload() {
    node_->faults().Add(
        kEchoCall, Fault().AppendPayload(2000).DamageBytes([](std::string& bytes) { ++bytes[2]; }));
    RpcBinding::timeoutSeconds_ = 5;
    return {.place_payload =
                [this](uint32_t, bool) {
                  placed_.Set();
                  return IovSpan(&vectors_, 1);
                },
            .timeout = Seconds(1)};
  }

  TestClock clock_;
  const StreamCapture log_{stderr};
  std::string room_ = std::string(3000, '\0');
  const iovec vectors_ = MakeIov(room_);
  Event placed_;
  standin::Node* node_ = nullptr;
  RpcBinding* binding_ = nullptr;
};

TEST_F(TimeoutTest, ASentCallEndsOnItsTickAndItsLateReplyIsDrained) {
  const auto held = std::make_shared<standin::HeldReplies>();
  node_->faults().Add(kEchoCall, Fault().AppendPayload(10'000).HoldIn(held));
  const PendingCall call(binding_, kEcho, {.timeout = Millis(250)});
  ASSERT_TRUE(held->Await());
  ASSERT_OK(Echo(binding_, "answered", kEchoToo));  // so the connection is known to be alive

  for (int tick = 1; tick <= 3; ++tick) {
    EXPECT_FALSE(call.finished()) << tick;
    clock_.Advance(Millis(100));
  }
  EXPECT_THAT(call.Wait(), StatusIs(ETIMEDOUT));
  EXPECT_THAT(log_.Text(), HasSubstr("Timing out request 667.1 sent to [127.0.0.1]:"));

  held->Release();
  EXPECT_OK(Echo(binding_));
  EXPECT_EQ(node_->accepted_connections(), 1u);
}

TEST_F(TimeoutTest, ACallThatHeardNothingOnItsConnectionTakesTheConnectionAlong) {
  // The late reply claims more than it brings, and would swallow the start of the next one.
  const auto held = std::make_shared<standin::HeldReplies>();
  node_->faults().Add(kEchoCall,
                      Fault().HoldIn(held).DamageBytes([](std::string& bytes) { ++bytes[2]; }));
  const PendingCall call(binding_, kEcho, {.timeout = Millis(250)});
  ASSERT_TRUE(held->Await());
  ASSERT_TRUE(clock_.AdvanceUntil(Millis(100), [&] { return call.finished(); }));
  EXPECT_THAT(call.Wait(), StatusIs(ETIMEDOUT));

  held->Release();
  EXPECT_OK(Echo(binding_));
  EXPECT_EQ(node_->accepted_connections(), 2u);
}

TEST_F(TimeoutTest, ACallStillToBeWrittenLeavesItsConnectionAndOneBeingWrittenTakesItAlong) {
  node_->SetReading(false);
  const std::string bytes(24 << 20, 'x');
  const iovec payload = MakeIov(bytes);
  const PendingCall writing(binding_, kEcho, {.payload = {&payload, 1}, .timeout = Seconds(2)});
  const PendingCall impatient(binding_, kEcho, {.timeout = Seconds(1)});
  const PendingCall patient(binding_, kEcho);

  Tick(11);
  EXPECT_THAT(impatient.Wait(), StatusIs(ETIMEDOUT));
  EXPECT_FALSE(writing.finished());
  EXPECT_THAT(log_.Text(), HasSubstr("Timing out request 667.1 waiting to xmit"));

  Tick(10);
  EXPECT_THAT(writing.Wait(), StatusIs(ETIMEDOUT));
  EXPECT_THAT(patient.Wait(), StatusIs(ETIMEDOUT));
  node_->SetReading(true);
  EXPECT_OK(Echo(binding_));
  EXPECT_EQ(node_->accepted_connections(), 2u);
}

TEST_F(TimeoutTest, AStalledPayloadLetsGoOfTheCallersVectors) {
  const PendingCall call(binding_, kEcho, StalledPayload());
  placed_.Wait();
  Tick(50);
  EXPECT_FALSE(call.finished());
  Tick(1);
  EXPECT_THAT(call.Wait(), StatusIs(ETIMEDOUT));

  // The next reply's bytes are taken for the missing ones, and must go nowhere.
  const std::string before = room_;
  EXPECT_FALSE(Echo(binding_, std::string(1000, 'y')).ok());
  EXPECT_TRUE(room_ == before);
}

TEST_F(TimeoutTest, ABlockingCallerWokenAtPlacementStaysUntilItsStalledPayloadEnds) {
  // A caller on a thread is woken once its vectors are named, and must still not return before
  // the payload is whole or the call has failed: here it never comes whole.
  const CallOptions options = StalledPayload();
  std::atomic<bool> returned = false;
  Status status;
  std::thread caller([&] {
    status = Echo(binding_, "hello", kEcho, options);
    returned = true;
  });
  placed_.Wait();
  Tick(50);
  EXPECT_FALSE(returned);
  Tick(1);
  caller.join();
  EXPECT_THAT(status, StatusIs(ETIMEDOUT));
}

TEST_F(TimeoutTest, ALongTimeOutSitsOutATurnOfTheWheelAndDelaysNoOther) {
  // Both fall in one slot of the wheel, the long one first. Each has a connection of its own, which
  // the silence of its peer closes only for itself.
  standin::Node& other = StartNode();
  RpcBinding* const long_binding = BindingTo(other);
  ASSERT_OK(Echo(long_binding));
  for (standin::Node* node : {node_, &other}) {
    node->SetSilent(true);
  }
  const PendingCall slow(long_binding, kEcho, {.timeout = Seconds(400)});
  const PendingCall quick(binding_, kEcho, {.timeout = Seconds(100)});
  Tick(1001);
  EXPECT_TRUE(quick.finished());
  Tick(2999);
  EXPECT_FALSE(slow.finished());
  Tick(1);
  EXPECT_THAT(slow.Wait(), StatusIs(ETIMEDOUT));
}

TEST_F(TimeoutTest, ASilentConnectionClosedByOneTimeOutFailsTheOtherCallsWrittenToIt) {
  node_->SetSilent(true);
  const PendingCall slow(binding_, kEcho, {.timeout = Seconds(400)});
  const PendingCall quick(binding_, kEcho, {.timeout = Seconds(100)});
  ASSERT_TRUE(node_->log().Await(kEchoCall, 2));  // both written
  Tick(1001);
  EXPECT_THAT(quick.Wait(), StatusIs(ETIMEDOUT));
  EXPECT_TRUE(slow.finished());
  Tick(3000);  // or else it would end only now
  EXPECT_THAT(slow.Wait(), StatusIs(ETIMEDOUT));

  node_->SetSilent(false);
  EXPECT_OK(Echo(binding_));
  EXPECT_EQ(node_->accepted_connections(), 2u);
}

TEST_F(TimeoutTest, AKickAddsOneRunOfTheTimer) {
  const auto ticks = [] {
    uint64_t tick = 0;
    OnRpcThread([&] { tick = RpcServer::Of(0)->timer().tick(); });
    return tick;
  };
  const uint64_t before = ticks();
  OnRpcThread([] { RpcServer::Of(0)->timer().KickTimer(); });
  clock_.Advance(Millis(100));
  EXPECT_TRUE(Eventually([&] { return ticks() == before + 2; }));
  clock_.Advance(Millis(100));
  EXPECT_TRUE(Eventually([&] { return ticks() == before + 3; }));
}

TEST_F(TimeoutTest, TheConnectTimeOutHoldsOnlyUntilConnectedAndNotForExemptBindings) {
  RpcBinding::connectTimeoutMillis_ = 500;
  standin::Node& fresh = StartNode();
  standin::Node& exempt = StartNode();
  for (const auto& node : nodes_) {
    node->SetSilent(true);
  }
  BindingTo(exempt)->DoNotTimeout();
  const PendingCall connected(binding_, kEcho);
  const PendingCall connecting(BindingTo(fresh), kEcho);
  const PendingCall untimed(BindingTo(exempt), kEcho);

  Tick(6);
  EXPECT_TRUE(connecting.finished());
  EXPECT_FALSE(connected.finished());
  Tick(3000);
  EXPECT_TRUE(connected.finished());
  EXPECT_FALSE(untimed.finished());
  exempt.Stop();
}

TEST_F(TimeoutTest, AnInactiveBindingConnectsAnew) {
  RpcBinding::inactiveThreshold100Millis_ = 30;
  for (const auto& [idle_ticks, connections] : {std::pair{30, 1u}, {30, 1u}, {31, 2u}}) {
    Tick(idle_ticks);
    EXPECT_OK(Echo(binding_));
    EXPECT_EQ(node_->accepted_connections(), connections);
  }
}

}  // namespace
}  // namespace vorn::test
