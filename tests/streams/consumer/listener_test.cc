// The consumer object: its identity, its background threads and their periods, and Close.

#include "streams/consumer/listener.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include "client/id_names.h"
#include "listener_fixture.h"
#include "proto/quorelserver.pb.h"
#include "standin/streams/streams_service.h"
#include "streams/consumer/poll.h"
#include "streams/consumer/result_set.h"
#include "streams/consumer/subscriptions.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

using standin::StreamCall;
using testing::ElementsAre;

class ListenerObjectTest : public test::ListenerTest {};

TEST_F(ListenerObjectTest, AConsumerWithoutAClientIdTakesItsUserName) {
  Listener* plain = Make();
  EXPECT_EQ(plain->clientId(), apiCommonGetUserName(getuid()));
  EXPECT_EQ(plain->clientIdHash(), QuorelConfig::HashClientId(plain->clientId()));
  Listener* named = Make({{"client.id", "reader"}});
  EXPECT_EQ(named->clientId(), "reader");
  EXPECT_NE(plain->listenerId(), named->listenerId());
  EXPECT_EQ(plain->pid(), getpid());
}

TEST_F(ListenerObjectTest, OnlyAGroupMemberHeartbeats) {
  MakeTopic("t", 1);
  Listener* alone = Make({{"enable.auto.commit", "false"}});
  const std::string_view names[] = {"/apps/s1:t"};
  ASSERT_EQ(alone->subscriptions().SubscribeTopics(names, nullptr), 0);
  for (int second = 0; second < 3; ++second) clock_.Advance(Seconds(1));
  EXPECT_EQ(log().Count(StreamCall(ListenerHeartbeatProc)), 0u);

  Listener* member = Make({{"group.id", "g"}});
  ASSERT_EQ(member->subscriptions().SubscribeTopics(names, nullptr), 0);
  // Without asynchronous call-backs the subscription goes out with the next poll.
  ListenerResultSet set(ListenerResultSet::Limits{}, *member);
  ASSERT_EQ(member->poller().Poll(set, 0), 0);
  ASSERT_TRUE(clock_.AdvanceUntil(
      Millis(200), [&] { return log().Count(StreamCall(ListenerHeartbeatProc)) > 0; }));
}

// The unknown-topic refresher looks again every tenth of "metadata.max.age.ms", and at least
// every 10 s.
TEST_F(ListenerObjectTest, ASubscribedTopicMadeLaterIsFoundAtTheUnknownTopicPeriod) {
  for (const auto& [age, period] :
       std::vector<std::pair<int64_t, int64_t>>{{100000, 10000}, {500000, 50000}}) {
    const std::string topic = "late" + std::to_string(age);
    Listener* listener = Make({{"metadata.max.age.ms", std::to_string(age)}});
    const std::string full = "/apps/s1:" + topic;
    const std::string_view names[] = {full};
    ASSERT_EQ(listener->subscriptions().SubscribeTopics(names, nullptr), 0);
    EXPECT_TRUE(Assigned(*listener).empty());
    MakeTopic(topic, 1);
    clock_.Advance(Millis(period - 100));
    EXPECT_TRUE(Assigned(*listener).empty()) << age;
    ASSERT_TRUE(clock_.AdvanceUntil(Millis(50), [&] { return !Assigned(*listener).empty(); }))
        << age;
    EXPECT_THAT(Assigned(*listener), ElementsAre(topic + ":0"));
    Close(listener);
  }
}

}  // namespace
}  // namespace vorn::fs
