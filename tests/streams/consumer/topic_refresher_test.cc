// How a consumer without a group follows its topics' metadata: topics that grow, are deleted,
// made again or match a pattern later; reads that fail; and the topic refreshers that tell the
// caller of topics without subscribing them.

#include "streams/consumer/topic_refresher.h"

#include <gmock/gmock.h>

#include <atomic>
#include <mutex>

#include "listener_fixture.h"
#include "proto/dbserver.pb.h"
#include "standin/table/table_service.h"
#include "streams/consumer/consumer_callbacks.h"
#include "streams/consumer/fetch_scheduler.h"
#include "streams/consumer/listener.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/partition_map.h"
#include "streams/consumer/positions.h"
#include "streams/consumer/subscriptions.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// Steps a consumer without a group through its metadata refreshes by hand. A test makes, grows or
// deletes topics, runs a pass, and compares the assigned partitions, the rebalance call-backs and
// the set of unknown subscriptions. The recorders turn feeds into "topic/partition" texts and
// guard them with a mutex, since a first pass can report while the test is waiting. The last tests
// cover refreshers that report topics to the caller and leave the assignment alone.
std::vector<std::string> Names(std::span<QuorelTopicFeed* const> feeds) {
  std::vector<std::string> names;
  for (QuorelTopicFeed* feed : feeds) {
    names.push_back(std::string(feed->topic()) + "/" + std::to_string(feed->partition()));
  }
  return names;
}

// The rebalance call-backs, in order: "+" for assigned partitions, "-" for revoked ones.
class RecordingRebalance : public ListenerRebalanceCallback {
 public:
  void DoPartitionAssignCallback(std::span<QuorelTopicFeed* const> feeds) override {
    Note("+", feeds);
  }
  void DoPartitionRevokeCallback(std::span<QuorelTopicFeed* const> feeds) override {
    Note("-", feeds);
  }
  // Hands over the record and empties it in one step under the lock, so the next check sees only
  // the call-backs made since.
  std::vector<std::vector<std::string>> Take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(told_, {});
  }

 private:
  void Note(const char* sign, std::span<QuorelTopicFeed* const> feeds) {
    std::vector<std::string> names = Names(feeds);
    // Sorting comes before the sign is put in front, so that the sign stays first whatever the
    // topic names are.
    std::sort(names.begin(), names.end());
    names.insert(names.begin(), sign);
    const std::lock_guard lock(mutex_);
    told_.push_back(std::move(names));
  }
  std::mutex mutex_;
  std::vector<std::vector<std::string>> told_;
};

// One recorder serves both the pattern and the list refresher, whose call-back types share the
// overridden method.
template <typename Callback>
class RecordingTopics : public Callback {
 public:
  void DoUpdateTopicsCallback(std::span<QuorelTopicFeed* const> topics) override {
    const std::lock_guard lock(mutex_);
    told_.push_back(Names(topics));
  }
  // Returns a copy and keeps the record, unlike Take, so its size counts the calls since the
  // start.
  std::vector<std::vector<std::string>> told() {
    const std::lock_guard lock(mutex_);
    return told_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::string>> told_;
};

class TopicRefresherTest : public test::ListenerTest {
 protected:
  // The test clock stands still: the consumer's refreshers run only when the test says.
  TopicRefresherTest()
      : listener_(Make({{"enable.auto.commit", "false"}, {"auto.offset.reset", "earliest"}})) {}

  void Subscribe(std::vector<std::string_view> names) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(listener_->subscriptions().SubscribeTopics(names, rebalance_), 0);
  }

  // The periodic refresh of the subscriptions, as the metadata refresher runs it.
  void Refresh() {
    // The outer subscriptionLock_ is taken before lock_, and the guard of lock_ itself is passed
    // to the refresh, so callers must hold both in this order.
    const std::unique_lock outer(listener_->subscriptionLock_);
    MutexLock lock(listener_->lock_);
    listener_->topicRefreshers().RefreshStreamTopicSubscriptions(
        lock, SubscriptionWorkItemType::kRefresh, nullptr);
  }

  std::vector<std::string> Assigned() {
    std::vector<std::unique_ptr<QuorelTopicFeed>> feeds;
    EXPECT_EQ(listener_->partitionMap().GetAssignmentList(&feeds), 0);
    // Borrowed pointers for Names; the feeds vector keeps owning the objects until the texts are
    // made.
    std::vector<QuorelTopicFeed*> raw;
    for (const auto& feed : feeds) raw.push_back(feed.get());
    std::vector<std::string> names = Names(raw);
    // Sorted as text, so the expected lists must be too: "t/10" would come before "t/2".
    std::sort(names.begin(), names.end());
    return names;
  }

  bool Unknown(const std::string& fullName) {
    const MutexLock lock(listener_->lock_);
    return listener_->unknownSubscriptions_.contains(fullName);
  }

  Listener* listener_;
  std::shared_ptr<RecordingRebalance> rebalance_ = std::make_shared<RecordingRebalance>();
};

TEST_F(TopicRefresherTest, TwoHundredFiftyTopicsAreReadInBatchesOfAHundred) {
  std::vector<std::string> names;
  for (int i = 0; i < 250; ++i) {
    MakeTopic("t" + std::to_string(i), 1);
    names.push_back("/apps/s1:t" + std::to_string(i));
  }
  // The batches show only in the log, so the capture has to start, at debug level, before the
  // subscription reads the metadata.
  test::LogCapture log(Module::StreamsListener, TraceLevel::kDebug);
  Subscribe(std::vector<std::string_view>(names.begin(), names.end()));
  EXPECT_EQ(Assigned().size(), 250u);
  const std::string text = log.Text();
  for (const char* batch : {"numTopicsProcessedSoFar 0, numTopicsBeingProcessed 100",
                            "numTopicsProcessedSoFar 100, numTopicsBeingProcessed 100",
                            "numTopicsProcessedSoFar 200, numTopicsBeingProcessed 50"}) {
    EXPECT_NE(text.find(batch), std::string::npos) << batch;
  }
  EXPECT_EQ(text.find("numTopicsBeingProcessed 250"), std::string::npos);
}

TEST_F(TopicRefresherTest, ADeletedTopicIsRevokedAndAssignedAgainOnceMadeAgain) {
  MakeTopic("t", 2);
  Subscribe({"/apps/s1:t"});
  EXPECT_THAT(Assigned(), ElementsAre("t/0", "t/1"));
  rebalance_->Take();

  // The third argument is the topic's uniq number and the fourth marks it as deleted.
  MakeTopic("t", 2, 1, true);
  Refresh();
  EXPECT_THAT(Assigned(), IsEmpty());
  EXPECT_THAT(rebalance_->Take(), ElementsAre(ElementsAre("-", "t/0", "t/1")));
  // The name is kept among the unknown subscriptions, which is how a later scan can find the topic
  // again.
  EXPECT_TRUE(Unknown("/apps/s1:t"));

  MakeTopic("t", 3, 2);
  // The scan of unknown names, not the periodic refresh, brings the topic back, here with uniq 2
  // and three partitions.
  listener_->fetchScheduler().ScanUnknownTopics();
  EXPECT_THAT(Assigned(), ElementsAre("t/0", "t/1", "t/2"));
  EXPECT_THAT(rebalance_->Take(), ElementsAre(ElementsAre("+", "t/0", "t/1", "t/2")));
  EXPECT_FALSE(Unknown("/apps/s1:t"));
}

// Under "latest", what a topic made after the subscription holds was all written since: it is
// read from its first offset, whichever refresher finds it.
TEST_F(TopicRefresherTest, ATopicMadeAfterItsSubscriptionIsReadFromItsFirstOffsetUnderLatest) {
  // A consumer of its own, because the fixture's one starts at the earliest offset, where position
  // 0 would prove nothing.
  Listener* latest = Make({{"enable.auto.commit", "false"}, {"auto.offset.reset", "latest"}});
  for (const bool periodic : {false, true}) {
    SCOPED_TRACE(periodic ? "the periodic refresh" : "the unknown-topic pass");
    const std::string topic = periodic ? "late2" : "late1";
    const std::string name = "/apps/s1:" + topic;
    const std::string_view names[] = {name};
    // Subscribed before the topic exists. The three messages are then planted before a refresher
    // runs, so a start at the end would not give position 0.
    ASSERT_EQ(latest->subscriptions().SubscribeTopics(names, nullptr), 0);
    MakeTopic(topic, 1);
    Plant(0, 0, {"a", "b", "c"}, topic);
    if (periodic) {
      const std::unique_lock outer(latest->subscriptionLock_);
      MutexLock lock(latest->lock_);
      latest->topicRefreshers().RefreshStreamTopicSubscriptions(
          lock, SubscriptionWorkItemType::kRefresh, nullptr);
    } else {
      latest->fetchScheduler().ScanUnknownTopics();
    }
    QuorelTopicFeed partition("/apps/s1", topic, 0, false);
    int64_t position = -1;
    // Polled, because the position may not be known yet when the refresh returns.
    ASSERT_TRUE(test::Eventually(
        [&] { return latest->positions().QueryPosition(partition, &position) == 0; }));
    EXPECT_EQ(position, 0);
  }
}

TEST_F(TopicRefresherTest, ATopicMadeAgainOrGrownGetsItsPartitionsAnew) {
  MakeTopic("t", 1);
  Subscribe({"/apps/s1:t"});
  rebalance_->Take();
  MakeTopic("t", 2);  // Grown: the assign call-back sees every partition.
  Refresh();
  EXPECT_THAT(rebalance_->Take(), ElementsAre(ElementsAre("+", "t/0", "t/1")));
  // The partition count is unchanged, so the new uniq number alone shows a different topic. The
  // old partitions are revoked before the new ones are assigned, although their names are equal.
  MakeTopic("t", 2, 5);  // Made again under the same name.
  Refresh();
  EXPECT_THAT(rebalance_->Take(),
              ElementsAre(ElementsAre("-", "t/0", "t/1"), ElementsAre("+", "t/0", "t/1")));
  const MutexLock lock(listener_->lock_);
  EXPECT_EQ(listener_->topicMap_.at("/apps/s1:t")->topicUniq, 5);
}

TEST_F(TopicRefresherTest, AMetadataReadThatFailsOnceKeepsEveryPartition) {
  MakeTopic("t", 2);
  Subscribe({"/apps/s1:t"});
  rebalance_->Take();
  // Buffer addresses serve as identities: if partitions were dropped and made again, the names
  // would look the same but the objects would not.
  std::vector<FeedBuffer*> before;
  {
    // Locked in a block of its own, because Refresh below takes lock_ itself.
    const MutexLock lock(listener_->lock_);
    for (const auto& [handle, feed] : listener_->feedMap_) before.push_back(feed.get());
  }
  const auto reads = std::make_shared<std::atomic<int>>(0);  // Outlives the test's body.
  faults().Add(standin::TableCall(), [reads](const standin::Request& request) {
    const bool read = request.procedure == GetProc || request.procedure == MultiTabletGetProc;
    // The counter moves only on reads, since the test for a read comes first. fetch_add gives the
    // old value, so the first read sees 0 and fails with EIO, and later ones go through.
    if (read && reads->fetch_add(1) == 0) return standin::Fault().Answer(EIO);
    return standin::Fault();
  });
  Refresh();
  // Shows that the fault was met; without a read, the checks below would pass for nothing.
  EXPECT_GE(reads->load(), 1);
  EXPECT_THAT(Assigned(), ElementsAre("t/0", "t/1"));
  EXPECT_THAT(rebalance_->Take(), IsEmpty());
  EXPECT_FALSE(Unknown("/apps/s1:t"));
  // Taken after Assigned and Unknown have run, as Unknown locks the same mutex.
  const MutexLock lock(listener_->lock_);
  std::vector<FeedBuffer*> after;
  for (const auto& [handle, feed] : listener_->feedMap_) after.push_back(feed.get());
  EXPECT_THAT(after, testing::UnorderedElementsAreArray(before));  // Positions and all.
}

TEST_F(TopicRefresherTest, APatternPicksUpAMatchingTopicMadeLaterButNoExcludedOne) {
  MakeTopic("t1", 1);
  MakeTopic("u1", 1);
  // Topic tx1 matches both patterns and so stays out, while t7 comes in with both its partitions
  // at the next refresh.
  ASSERT_EQ(listener_->subscriptions().SubscribeRegex("/apps/s1:t.*", "/apps/s1:tx.*", rebalance_),
            0);
  EXPECT_THAT(Assigned(), ElementsAre("t1/0"));
  MakeTopic("t7", 2);
  MakeTopic("tx1", 1);
  Refresh();
  EXPECT_THAT(Assigned(), ElementsAre("t1/0", "t7/0", "t7/1"));
}

TEST_F(TopicRefresherTest, ThePatternRefresherReportsItsFirstPassAndThenOnlyChanges) {
  MakeTopic("a1", 3);
  auto told = std::make_shared<RecordingTopics<TopicRefresherRegexCallback>>();
  ASSERT_EQ(listener_->topicRefreshers().TopicRefresherRegex("/apps/s1:b.*", told), 0);
  // The first pass may end after the call has returned, so it is waited for. The later passes are
  // run directly and can be checked at once.
  ASSERT_TRUE(test::Eventually([&] { return told->told().size() == 1; }));
  EXPECT_THAT(told->told()[0], IsEmpty());  // Nothing matches, and it says so.
  listener_->topicRefreshers().RefreshTopicSubscriptionsPA(nullptr);
  EXPECT_EQ(told->told().size(), 1u);  // No change, no call.
  MakeTopic("b1", 2);
  listener_->topicRefreshers().RefreshTopicSubscriptionsPA(nullptr);
  ASSERT_EQ(told->told().size(), 2u);
  // One entry for the topic, with partition 0, although b1 has two partitions: a pattern refresher
  // names topics, not their partitions.
  EXPECT_THAT(told->told()[1], ElementsAre("b1/0"));
  EXPECT_EQ(listener_->topicRefreshers().TopicRefresherRegex("/apps/s1:", told), EINVAL);
  EXPECT_THAT(Assigned(), IsEmpty());  // Refreshers subscribe nothing.
}

TEST_F(TopicRefresherTest, TheListRefresherReportsEachTopicWithItsPartitionCount) {
  MakeTopic("a1", 3);
  MakeTopic("a2", 1);
  auto told = std::make_shared<RecordingTopics<TopicRefresherListCallback>>();
  // The malformed name and the topic that does not exist are left out of the report without
  // failing the call.
  const std::string_view names[] = {"/apps/s1:a1", "bad name", "/apps/s1:a2", "/apps/s1:gone"};
  ASSERT_EQ(listener_->topicRefreshers().TopicRefresherList(names, told), 0);
  ASSERT_TRUE(test::Eventually([&] { return told->told().size() == 1; }));
  // The partition number of each reported feed carries the topic's partition count, so "a1/3"
  // means three partitions and not partition 3.
  EXPECT_THAT(told->told()[0], UnorderedElementsAre("a1/3", "a2/1"));
  MakeTopic("a2", 1, 1, true);  // Deleted: left out, and the pass counts as a change.
  listener_->topicRefreshers().RefreshTopicSubscriptionsPA(nullptr);
  ASSERT_EQ(told->told().size(), 2u);
  EXPECT_THAT(told->told()[1], ElementsAre("a1/3"));
}

}  // namespace
}  // namespace vorn::fs
