// The assignments a meta server announces for a topic: which one stays pending, and what applying
// it does to the topic's partitions.

#include "streams/consumer/subscription_update.h"

#include <gmock/gmock.h>

#include <limits>

#include "proto/quorelserver.pb.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/core/quorel_topic_feed.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Builds the messages by which a meta server announces a topic's partitions and checks both steps
// they go through. SetUpdateWorkItem decides which work item stays pending in the entry, and
// UpdateTopicFromWorkItem applies the pending one to the entry's feeds. The entry is the shared
// state: a test may fill it through Hold, then announces, applies, and compares the feeds and
// numbers left in it. Partitions that drop out are handed to the caller as owned objects, while
// added ones are reported by raw pointers to feeds the entry owns.
TopicSubscription Announced(int64_t seq, std::vector<int32_t> partitions, int32_t uniq = 3) {
  TopicSubscription subscription;
  subscription.set_topic("t");
  subscription.set_assignseqnum(seq);
  subscription.set_topicuniq(uniq);
  for (const int32_t id : partitions) subscription.add_feedids(id);
  return subscription;
}

std::vector<int32_t> Ids(const std::vector<QuorelTopicFeed*>& feeds) {
  std::vector<int32_t> ids;
  for (const QuorelTopicFeed* feed : feeds) ids.push_back(feed->partition());
  return ids;
}

class SubscriptionUpdateTest : public testing::Test {
 protected:
  void Hold(std::vector<int32_t> partitions) {
    for (const int32_t id : partitions) {
      entry_.feeds.push_back(std::make_unique<QuorelTopicFeed>("/s", "t", id, false));
    }
  }
  // Dereferences the pending item unchecked, so it may be called only while one is pending; after
  // an update has been applied the pointer is null.
  int64_t PendingSeq() const { return entry_.hasUpdateWorkItem->updateSeq_; }

  ListenerTopicEntry entry_{"/s:t", kTopicGroupSubscribed};
};

TEST_F(SubscriptionUpdateTest, TheHigherAssignmentNumberStaysPendingAndAnEqualOneIsDropped) {
  SetUpdateWorkItem(entry_, std::make_shared<SubscriptionUpdateWorkItem>(Announced(7, {0})));
  SetUpdateWorkItem(entry_, std::make_shared<SubscriptionUpdateWorkItem>(Announced(5, {1})));
  EXPECT_EQ(PendingSeq(), 7);
  // The number would read 7 whichever item stayed, so the partitions tell them apart: 0 belongs to
  // the first 7, 2 to the second.
  SetUpdateWorkItem(entry_, std::make_shared<SubscriptionUpdateWorkItem>(Announced(7, {2})));
  EXPECT_THAT(entry_.hasUpdateWorkItem->feedIds_, ElementsAre(0));  // The older one of 7.
  SetUpdateWorkItem(entry_, std::make_shared<SubscriptionUpdateWorkItem>(Announced(8, {2})));
  EXPECT_EQ(PendingSeq(), 8);
  // A failed rediscovery never replaces what is pending.
  SetUpdateWorkItem(entry_, std::make_shared<SubscriptionUpdateWorkItem>(EIO));
  EXPECT_EQ(PendingSeq(), 8);
}

TEST_F(SubscriptionUpdateTest, ApplyingAddsTheNewPartitionsAndRemovesTheOnesNoLongerAssigned) {
  Hold({0, 1});
  // Remembered to show that partition 1 keeps its object and is not rebuilt; it moves from index 1
  // to 0 once partition 0 has left.
  const QuorelTopicFeed* kept = entry_.feeds[1].get();
  SetUpdateWorkItem(entry_, std::make_shared<SubscriptionUpdateWorkItem>(Announced(4, {1, 2})));
  std::vector<QuorelTopicFeed*> added;
  std::vector<std::unique_ptr<QuorelTopicFeed>> removed;
  // Starts as true so that the false expected below must have been written by the call.
  bool new_topic = true;
  EXPECT_EQ(UpdateTopicFromWorkItem(entry_, &added, &removed, &new_topic), 0);
  EXPECT_THAT(Ids(added), ElementsAre(2));
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]->partition(), 0);
  ASSERT_EQ(entry_.feeds.size(), 2u);
  EXPECT_EQ(entry_.feeds[0].get(), kept);
  EXPECT_EQ(entry_.feeds[1].get(), added[0]);
  EXPECT_EQ(added[0]->full_name(), "/s:t");
  EXPECT_EQ(added[0]->start_offset(), -1);  // Its newest offset is asked for later.
  EXPECT_EQ(entry_.updateSeqNum, 4);
  EXPECT_EQ(entry_.topicUniq, 3);
  EXPECT_FALSE(new_topic);
  EXPECT_EQ(entry_.hasUpdateWorkItem, nullptr);
}

TEST_F(SubscriptionUpdateTest, ANegativePartitionIdOfTheReplyIsNoPartition) {
  Hold({0});
  // Partition 0 is already held and both negative ids are skipped, so 2 alone is added. The call
  // still returns 0: a bad id does not fail the whole update.
  SetUpdateWorkItem(entry_, std::make_shared<SubscriptionUpdateWorkItem>(
                                Announced(4, {0, -1, 2, std::numeric_limits<int32_t>::min()})));
  std::vector<QuorelTopicFeed*> added;
  std::vector<std::unique_ptr<QuorelTopicFeed>> removed;
  bool new_topic = true;
  EXPECT_EQ(UpdateTopicFromWorkItem(entry_, &added, &removed, &new_topic), 0);
  EXPECT_THAT(Ids(added), ElementsAre(2));
  EXPECT_THAT(removed, IsEmpty());
  ASSERT_EQ(entry_.feeds.size(), 2u);
}

TEST_F(SubscriptionUpdateTest, AFailedSubscriptionEmptiesTheTopic) {
  Hold({0, 1});
  // Nonzero numbers, so that the zeros at the end show a reset.
  entry_.updateSeqNum = 6;
  entry_.topicUniq = 3;
  // The failed message still names partitions 0 and 1, which shows that the error outweighs the
  // ids it carries.
  TopicSubscription failed = Announced(9, {0, 1});
  failed.set_err(ENOENT);
  SetUpdateWorkItem(entry_, std::make_shared<SubscriptionUpdateWorkItem>(failed));
  std::vector<QuorelTopicFeed*> added;
  std::vector<std::unique_ptr<QuorelTopicFeed>> removed;
  bool new_topic = false;
  EXPECT_EQ(UpdateTopicFromWorkItem(entry_, &added, &removed, &new_topic), ENOENT);
  EXPECT_THAT(added, IsEmpty());
  // Both partitions reach the caller instead of being destroyed inside the update.
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_THAT(entry_.feeds, IsEmpty());
  EXPECT_EQ(entry_.updateSeqNum, 0);
  EXPECT_EQ(entry_.topicUniq, 0);
}

TEST_F(SubscriptionUpdateTest, ANewTopicAndItsChangeDataTag) {
  TopicSubscription fresh = Announced(1, {0});
  fresh.set_newtopic(true);
  fresh.mutable_tag()->mutable_cdcinfo()->set_version(2);
  SetUpdateWorkItem(entry_, std::make_shared<SubscriptionUpdateWorkItem>(fresh));
  std::vector<QuorelTopicFeed*> added;
  std::vector<std::unique_ptr<QuorelTopicFeed>> removed;
  bool new_topic = false;
  EXPECT_EQ(UpdateTopicFromWorkItem(entry_, &added, &removed, &new_topic), 0);
  EXPECT_TRUE(new_topic);
  EXPECT_EQ(entry_.cdc_version(), 2);
}

}  // namespace
}  // namespace vorn::fs
