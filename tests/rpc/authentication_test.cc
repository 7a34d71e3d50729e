#include <atomic>
#include <thread>

#include "base/status_codes.h"
#include "proto/rpcheader.pb.h"
#include "rpc/binding/session_keys.h"
#include "rpc/rpc_fixture.h"
#include "support/eventually.h"
#include "support/test_clock.h"

namespace vorn::test {
namespace {

using namespace fs;
using standin::AuthCall;
using standin::Fault;

class AuthenticationTest : public RpcTest {
 protected:
  AuthenticationTest() {
    MakeSecure();
    StartRpc();
  }

  // Of a refresh that must call back exactly once.
  static Status Refresh() {
    Event done;
    Status result;
    RpcBinding::RefreshTicketOnAllBinding(0, [&](Status status) {
      EXPECT_FALSE(done.IsSet());
      // The result is stored before the event is set, as the waiting thread reads it right
      // afterwards.
      result = status;
      done.Set();
    });
    done.Wait();
    // An empty task on the RPC thread lets work queued there run while the locals above still
    // exist. A second callback would then trip the check on `done`.
    OnRpcThread([] {});
    return result;
  }

  TestClock clock_;
};

// Names the message type once, so that the edits can be written as generic lambdas.
template <typename Edit>
Fault EditAnswer(Edit edit) {
  return Fault().Edit<AuthenticationResp>(edit);
}

TEST_F(AuthenticationTest, OneChallengeServesAllConnectionsAndEachShowsTheTicketOnce) {
  standin::Node& node = StartNode(2);
  RpcBinding* binding = BindingTo(node);
  EXPECT_FALSE(binding->SessionKey());
  for (int i = 0; i < 6; ++i) {
    ASSERT_OK(Echo(binding));
    ASSERT_TRUE(AwaitConnected(binding, 2));
  }

  EXPECT_EQ(node.log().Count(AuthCall()), 1u);
  std::map<uint64_t, int> earlier_calls;
  for (const standin::Request& request : node.log().Requests(kEchoCall)) {
    // The count is read before it is raised, so it is 0 just for the first request on each
    // connection. Only that request carries the ticket and the key.
    const bool first = earlier_calls[request.connection]++ == 0;
    EXPECT_EQ(request.carried_ticket, first);
    EXPECT_EQ(request.header->sessionkey().key(), first ? binding->SessionKey()->bytes() : "");
    EXPECT_TRUE(request.body_encrypted);
  }
  // Both connections must have been used, or the checks above would have covered just one.
  EXPECT_EQ(earlier_calls.size(), 2u);

  ASSERT_OK(RpcThr::CloseBinding(binding));
  EXPECT_FALSE(binding->SessionKey());
}

TEST_F(AuthenticationTest, ABadAnswerFailsTheWaitingCall) {
  standin::Node& node = StartNode(2);
  // A wrong proof gives EACCES, a missing or malformed field EINVAL, and a status set by the peer
  // comes through unchanged.
  const std::vector<std::pair<Fault, int>> cases = {
      {EditAnswer([](auto& answer) { answer.set_response(answer.response() + 1); }), EACCES},
      {EditAnswer([](auto& answer) { answer.clear_status(); }), EINVAL},
      {EditAnswer([](auto& answer) { answer.clear_response(); }), EINVAL},
      {EditAnswer([](auto& answer) { answer.clear_sessionkey(); }), EINVAL},
      {EditAnswer([](auto& answer) { answer.mutable_sessionkey()->set_key("short"); }), EINVAL},
      {EditAnswer([](auto& answer) { answer.set_status(EBUSY); }), EBUSY},
      {Fault().Reject(standin::kRejectCall), ENOSYS},
      {Fault().Reject(standin::kRejectTicket), kErrInvalidTicket},
      {Fault().Reject(standin::kRejectNoServerKey), kErrNoServerKey},
  };
  for (const auto& [fault, code] : cases) {
    // A connection that comes up late sends a challenge of its own.
    node.faults().Add(AuthCall(), fault, standin::kAlways);
    EXPECT_THAT(Echo(BindingTo(node)), StatusIs(code));
    node.faults().Clear();
  }
  // The echo waits for authentication, so after a failed challenge it must never have reached the
  // node.
  EXPECT_EQ(node.log().Count(kEchoCall), 0u);
  // The failures leave nothing behind: with a good answer the same node can be called.
  EXPECT_OK(Echo(BindingTo(node)));
}

TEST_F(AuthenticationTest, NeedsATicketThatIsUsableAndThatThePeerAccepts) {
  BindingRequest elsewhere = RequestFor(StartNode());
  elsewhere.cluster_name = "another.cluster";
  elsewhere.secure = true;
  EXPECT_THAT(Echo(RpcBinding::GetBindingTo(elsewhere)), StatusIs(kErrNoTicket));

  // A negative lifetime makes a ticket that has already expired. Each step below starts a new
  // node, because a binding that had a session key wouldn't need to authenticate again.
  Login({.lifetime = -std::chrono::hours(1)});
  EXPECT_THAT(Echo(BindingTo(StartNode())), StatusIs(kErrTicketExpired));

  // The ticket is issued for an address that isn't ours, and it is the peer that refuses it.
  Login({.addresses = {"192.0.2.99"}});
  EXPECT_THAT(Echo(BindingTo(StartNode())), StatusIs(kErrInvalidTicket));

  // A usable ticket comes first, so that the server key is the only cause of the failure below.
  Login();
  authority_->SetKey(ServerKey, "");
  EXPECT_THAT(Echo(BindingTo(StartNode())), StatusIs(kErrNoServerKey));
}

TEST_F(AuthenticationTest, BodiesGoInClearOnlyOnRequestAndOnceThePeerIsKnownToAgree) {
  standin::Node& node = StartNode();
  RpcBinding* binding = BindingTo(node);
  // The number is that of replies received before the call. With 16, a challenge and 15 echoes,
  // the body is still encrypted; with 17 it goes in clear, and the capabilities are no longer
  // sent.
  for (int replies = 1; replies <= 17; ++replies) {  // the challenge has had the first
    ASSERT_OK(Echo(binding, "x", kEcho, {.encrypt_body = false}));
    EXPECT_EQ(node.log().Last().body_encrypted, replies < 17) << replies;
    EXPECT_EQ(node.log().Last().header->has_capabilities(), replies < 17) << replies;
  }
  // A reply in clear is accepted, but a call that doesn't ask for clear text still encrypts its
  // own body.
  node.faults().Add(kEchoCall, Fault().BodyInClear());
  ASSERT_OK(Echo(binding));
  EXPECT_TRUE(node.log().Last().body_encrypted);
}

class KeyChangeTest : public AuthenticationTest {
 protected:
  // Lets `cause` change the key while calls go on over two connections.
  void ChangeKeyUnderLoad(RpcBinding* binding, const std::function<void()>& cause) {
    const std::optional<RpcKey> before = binding->SessionKey();
    std::atomic<int> calls = 0;
    // Declared after `calls`, so the threads are stopped and joined before the counter goes away,
    // even when an ASSERT leaves early.
    std::vector<std::jthread> callers;
    for (int i = 0; i < 4; ++i) {
      callers.emplace_back([&](std::stop_token stop) {
        for (; !stop.stop_requested(); ++calls) {
          ASSERT_OK(Echo(binding));
        }
      });
    }
    ASSERT_TRUE(Eventually([&] { return calls > 20; }));
    // The key must have survived the calls so far, otherwise the change seen below might not come
    // from `cause`.
    EXPECT_EQ(binding->SessionKey(), before);
    cause();
    ASSERT_TRUE(Eventually([&] { return binding->SessionKey() != before; }));
    // Counting from 0 again proves that more than 20 calls complete after the change.
    calls = 0;
    ASSERT_TRUE(Eventually([&] { return calls > 20; }));
  }
};

TEST_F(KeyChangeTest, WeProposeAtTick33000) {
  standin::Node& node = StartNode(2);
  RpcBinding* binding = BindingTo(node);
  // This answer makes it our turn to propose the next key.
  node.faults().Add(AuthCall(), EditAnswer([](auto& answer) { answer.set_keyrenewal(true); }));
  binding->DoNotTimeout();
  ASSERT_OK(Echo(binding));
  for (int change = 0; change < 2; ++change) {
    // One tick short of 33'000 the key still holds. The second round shows that the count starts
    // again after a change.
    Tick(32'999);
    ChangeKeyUnderLoad(binding, [] { Tick(1); });
  }
  // The key was replaced on the open connections, without reconnecting.
  EXPECT_EQ(node.accepted_connections(), 2u);
}

TEST_F(KeyChangeTest, ThePeerProposes) {
  standin::Node& node = StartNode(2);
  RpcBinding* binding = BindingTo(node);
  ASSERT_OK(Echo(binding));
  // This is well beyond 33'000, yet the key stays until the peer proposes one.
  Tick(40'000);  // the turn is not ours
  ChangeKeyUnderLoad(binding, [&] { node.faults().Add(kEchoCall, Fault().ProposeKeyChange()); });
  EXPECT_EQ(node.accepted_connections(), 2u);
}

TEST_F(AuthenticationTest, ARefreshReachesEveryLiveBinding) {
  // With no binding to refresh, the callback must still come, and with success.
  EXPECT_OK(Refresh());
  for (int i = 0; i < 3; ++i) {
    ASSERT_OK(Echo(BindingTo(StartNode(2))));
  }
  standin::Node& idle = StartNode();
  // This binding is never called, so it has no connection and nothing to refresh.
  BindingTo(idle);

  Login({.user = {4242, {1}, "renewed"}});
  EXPECT_OK(Refresh());
  EXPECT_EQ(idle.accepted_connections(), 0u);
  for (const auto& node : nodes_) {
    // A binding with two connections still sends just one refresh.
    EXPECT_EQ(node->log().Count(AuthCall(RefreshTicketProc)), node.get() == &idle ? 0u : 1u);
    // For the idle node this is the first call, which connects with the new ticket straight away.
    ASSERT_OK(Echo(BindingTo(*node)));
    EXPECT_EQ(node->log().Last().ticket_user->uid, 4242u);
  }
}

TEST_F(AuthenticationTest, ARefreshNeedsNoCompletion) {
  standin::Node& node = StartNode();
  ASSERT_OK(Echo(BindingTo(node)));
  // An empty callback must do no harm, whether or not the instance has a binding to refresh.
  RpcBinding::RefreshTicketOnAllBinding(kMaxRpcInstances - 1, {});
  RpcBinding::RefreshTicketOnAllBinding(0, {});
  // Without a callback, only the node's log can tell that the refresh was sent.
  EXPECT_TRUE(Eventually([&] { return node.log().Count(AuthCall(RefreshTicketProc)) == 1; }));
  OnRpcThread([] {});
  ASSERT_OK(Echo(BindingTo(node)));
}

TEST_F(AuthenticationTest, ARefreshRetriesOnlyWhatWasNotAnswered) {
  standin::Node& node = StartNode();
  ASSERT_OK(Echo(BindingTo(node)));
  // Five rejections leave the sixth attempt to succeed, while a sixth rejection uses up the
  // attempts. A real answer, even an error, ends the refresh after one send.
  const struct {
    Fault fault;
    size_t times;
    int code;
    size_t sends;
  } cases[] = {
      {Fault().Reject(), 5, 0, 6},
      {Fault().Reject(), 6, ENOSYS, 6},
      {Fault().Answer(EINVAL), 1, EINVAL, 1},
  };
  for (const auto& [fault, times, code, sends] : cases) {
    node.log().Clear();
    node.faults().Add(AuthCall(RefreshTicketProc), fault, times);
    EXPECT_THAT(Refresh(), StatusIs(code));
    EXPECT_EQ(node.log().Count(), sends);
  }
}

TEST(SessionKeysTest, TheSmallerOfTwoKeysWins) {
  const auto key = [](char byte) { return *RpcKey::From(std::string(32, byte)); };
  SessionKeys keys;
  keys.SetSessionKey(key('\x10'), 0);
  // The larger key leaves 0x10 in place, whereas 0x01 replaces it and makes it the previous key.
  keys.SetSessionKey(key('\xf0'), 0);
  EXPECT_EQ(keys.current(), key('\x10'));
  keys.SetSessionKey(key('\x01'), 0);
  EXPECT_EQ(keys.previous(), key('\x10'));

  // Proposals compete only with each other: 0x80 is taken although the current key is 0x01. An
  // equal or larger one is then refused, and 0x7f takes its place.
  EXPECT_TRUE(keys.SetNextSessionKey(key('\x80'), 0));
  EXPECT_FALSE(keys.SetNextSessionKey(key('\x80'), 0));
  EXPECT_FALSE(keys.SetNextSessionKey(key('\x81'), 0));
  EXPECT_TRUE(keys.SetNextSessionKey(key('\x7f'), 0));
  keys.Change(0);
  EXPECT_EQ(keys.current(), key('\x7f'));
  EXPECT_FALSE(keys.SetNextSessionKey(key('\x02'), 0)) << "a proposal from before the change";
}

}  // namespace
}  // namespace vorn::test
