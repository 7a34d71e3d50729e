// The partition map: feed buffers on fetchers, the rebalance call-backs around them, pausing, and
// what a call-back may do from inside the call.

#include "streams/consumer/partition_map.h"

#include <gmock/gmock.h>

#include "listener_fixture.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/message_fetcher.h"
#include "streams/consumer/subscriptions.h"
#include "streams/core/quorel_topic_feed.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class PartitionMapTest : public test::ListenerTest {
 protected:
  // The feed buffer of partition `id` of topic "t", and whether it fetches; `mustExist` says
  // whether a missing buffer fails the test.
  bool Fetching(Listener& listener, int id, bool mustExist = true) {
    QuorelTopicFeed handle("/apps/s1", "t", id, false);
    MutexLock lock(listener.lock_);
    const std::shared_ptr<FeedBuffer> buffer = listener.partitionMap().LookupFeed(handle);
    if (mustExist) {
      EXPECT_NE(buffer, nullptr) << id;
    }
    return buffer != nullptr && buffer->pollingEnabled_;
  }
  int Subscribe(Listener& listener, std::shared_ptr<ListenerRebalanceCallback> callback) {
    const std::string_view names[] = {"/apps/s1:t"};
    return listener.subscriptions().SubscribeTopics(names, std::move(callback));
  }
  static void Pause(Listener& listener, QuorelTopicFeed* partition) {
    QuorelTopicFeed* const one[] = {partition};
    MutexLock lock(listener.lock_);
    listener.partitionMap().DisablePolling(one, PartitionMap::kPause);
  }
};

TEST_F(PartitionMapTest, TheAssignCallBackResumesOnlyWhatWasNotPausedBeforeOrByIt) {
  MakeTopic("t", 3);
  Listener* listener = Make({{"metadata.max.age.ms", "1000"}});
  auto callback = std::make_shared<test::RecordingRebalance>();
  callback->on_assign = [&](std::span<QuorelTopicFeed* const> partitions) {
    // While the application hears of them, the partitions do not fetch.
    for (QuorelTopicFeed* partition : partitions) {
      EXPECT_FALSE(Fetching(*listener, partition->partition()));
    }
    if (callback->assigns() == 1) Pause(*listener, partitions[0]);
  };
  ASSERT_EQ(Subscribe(*listener, callback), 0);
  EXPECT_THAT(Paused(*listener), ElementsAre("t:0"));
  EXPECT_FALSE(Fetching(*listener, 0));
  EXPECT_TRUE(Fetching(*listener, 1));
  EXPECT_TRUE(Fetching(*listener, 2));

  // A new partition: the call-back hears of all four; the one paused before stays paused.
  MakeTopic("t", 4);
  // The call-back is counted as it begins; the partitions fetch again, all under one hold of the
  // consumer's lock, once it has returned.
  ASSERT_TRUE(clock_.AdvanceUntil(Millis(100), [&] {
    return callback->assigns() == 2 && Fetching(*listener, 3, /*mustExist=*/false);
  }));
  EXPECT_THAT(callback->assigned[1], ElementsAre("t:0", "t:1", "t:2", "t:3"));
  EXPECT_THAT(Paused(*listener), ElementsAre("t:0"));
  EXPECT_FALSE(Fetching(*listener, 0));
  for (int id : {1, 2, 3}) EXPECT_TRUE(Fetching(*listener, id)) << id;
}

TEST_F(PartitionMapTest, ACallBackMayQueryButNotChangeTheSubscription) {
  MakeTopic("t", 2);
  Listener* listener = Make();
  auto callback = std::make_shared<test::RecordingRebalance>();
  std::vector<std::string> seen;
  std::vector<std::string> topics;
  std::vector<int> changes;
  callback->on_assign = [&](std::span<QuorelTopicFeed* const>) {
    seen = Assigned(*listener);
    EXPECT_EQ(listener->subscriptions().GetSubscriptionList(&topics), 0);
    const std::string_view names[] = {"/apps/s1:t"};
    changes.push_back(listener->subscriptions().SubscribeTopics(names, nullptr));
    changes.push_back(listener->subscriptions().SubscribeRegex("/apps/s1:.*", {}, nullptr));
    changes.push_back(listener->subscriptions().Unsubscribe());
  };
  ASSERT_EQ(Subscribe(*listener, callback), 0);
  EXPECT_THAT(seen, ElementsAre("t:0", "t:1"));
  EXPECT_THAT(topics, ElementsAre("/apps/s1:t"));
  EXPECT_THAT(changes, ElementsAre(EINVAL, EINVAL, EINVAL));
  EXPECT_THAT(Assigned(*listener), ElementsAre("t:0", "t:1"));  // Nothing changed.
}

TEST_F(PartitionMapTest, TheRevokeCallBackRunsBeforeThePartitionsGoAndForNoneToo) {
  MakeTopic("t", 2);
  Listener* listener = Make();
  auto callback = std::make_shared<test::RecordingRebalance>();
  std::vector<std::string> during;
  callback->on_revoke = [&](std::span<QuorelTopicFeed* const>) { during = Assigned(*listener); };
  ASSERT_EQ(Subscribe(*listener, callback), 0);
  ASSERT_EQ(listener->subscriptions().Unsubscribe(), 0);
  EXPECT_THAT(callback->revoked, ElementsAre(ElementsAre("t:0", "t:1")));
  EXPECT_THAT(during, ElementsAre("t:0", "t:1"));
  EXPECT_THAT(Assigned(*listener), IsEmpty());

  // A topic that does not exist yet has no partitions: its revocation tells of none.
  const std::string_view missing[] = {"/apps/s1:missing"};
  ASSERT_EQ(listener->subscriptions().SubscribeTopics(missing, callback), 0);
  ASSERT_EQ(listener->subscriptions().Unsubscribe(), 0);
  ASSERT_EQ(callback->revoked.size(), 2u);
  EXPECT_THAT(callback->revoked[1], IsEmpty());
}

TEST_F(PartitionMapTest, DetachingForAGroupSkipsUnknownPartitionsAndKeepsTheMap) {
  MakeTopic("t", 2);
  Listener* listener = Make();
  ASSERT_EQ(Subscribe(*listener, nullptr), 0);
  QuorelTopicFeed unknown("/apps/s1", "other", 5, false);
  QuorelTopicFeed second("/apps/s1", "t", 1, false);
  QuorelTopicFeed* const partitions[] = {&unknown, &second};
  MutexLock lock(listener->lock_);
  PartitionMap& map = listener->partitionMap();
  map.MarkFeedForUnsubscribe(partitions);
  QuorelTopicFeed first("/apps/s1", "t", 0, false);
  ASSERT_NE(map.LookupFeed(second), nullptr);
  EXPECT_FALSE(map.LookupFeed(second)->subscribed_);
  EXPECT_EQ(map.FetcherOf(*map.LookupFeed(second)), nullptr);
  EXPECT_TRUE(map.LookupFeed(first)->subscribed_);
  EXPECT_NE(map.FetcherOf(*map.LookupFeed(first)), nullptr);
  EXPECT_EQ(listener->feedMap_.size(), 2u);
}

}  // namespace
}  // namespace vorn::fs
