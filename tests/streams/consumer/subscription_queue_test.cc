// The group road of a subscription: the work items that carry a member's subscription to the
// stream's meta server, in a poll or on the write queue, and the heartbeats that follow.

#include "streams/consumer/subscription_queue.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "client/vor_client.h"
#include "listener_fixture.h"
#include "proto/quorelserver.pb.h"
#include "standin/streams/group_coordinator.h"
#include "standin/streams/streams_service.h"
#include "streams/consumer/commits.h"
#include "streams/consumer/heartbeats.h"
#include "streams/consumer/listener.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/partition_map.h"
#include "streams/consumer/poll.h"
#include "streams/consumer/positions.h"
#include "streams/consumer/result_set.h"
#include "streams/consumer/subscriptions.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

using standin::StreamCall;
using testing::ElementsAre;
using testing::IsEmpty;

class SubscriptionQueueTest : public test::ListenerTest {
 protected:
  SubscriptionQueueTest() {
    MakeTopic("t", 4);
    // Who sent which group request, in order. The record outlives the fixture's members: the
    // cluster, and the consumers, go after them.
    faults().Add(StreamCall(), [sent = sent_](const standin::Request& request) {
      std::string who;
      if (request.procedure == ListenerSubscriptionProc) {
        SubscriptionRequest sent;
        if (sent.ParseFromString(request.body)) who = "sub " + sent.listenerid();
      } else if (request.procedure == ListenerHeartbeatProc) {
        HeartbeatRequest sent;
        if (sent.ParseFromString(request.body)) who = "hb " + sent.listenerid();
      }
      const std::lock_guard lock(sent->mutex);
      if (!who.empty()) sent->who.push_back(who);
      if (request.procedure == ListenerHeartbeatProc && !sent->deaf.empty() &&
          who == "hb " + sent->deaf) {
        return standin::Fault().Answer(EIO);
      }
      if (request.procedure == ListenerSubscrUpdateAckProc && sent->failAcks > 0) {
        --sent->failAcks;
        return standin::Fault().Answer(EIO);
      }
      return standin::Fault();
    });
  }

  // A member of g1. The client core option is read when a consumer is made (the core exists
  // since the topic was written).
  Listener* Member(bool async = false) {
    QuorelClient::GetDefaultVorClient()->async_subscription_callback_enabled() = async;
    return Make({{"group.id", "g1"}, {"enable.auto.commit", "false"}});
  }

  static int Poll(Listener& listener, uint64_t timeoutMs = 0) {
    ListenerResultSet set(ListenerResultSet::Limits{}, listener);
    return listener.poller().Poll(set, timeoutMs);
  }

  static std::vector<int32_t> Assigned(Listener& listener) {
    std::vector<std::unique_ptr<QuorelTopicFeed>> feeds;
    EXPECT_EQ(listener.partitionMap().GetAssignmentList(&feeds), 0);
    std::vector<int32_t> ids;
    for (const auto& feed : feeds) ids.push_back(feed->partition());
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // One heartbeat of each of the consumer's subscriber heartbeats, sent from now on, to its end.
  // The heartbeat thread's own may be in flight (its first tick can come late, after the
  // subscription): that one ends first, and its reply's work is queued by then.
  static void Beat(Listener& listener) {
    std::vector<std::shared_ptr<SubscriberHBWorkItem>> items;
    {
      const MutexLock lock(listener.lock_);
      for (const auto& [key, item] : listener.subscriberHeartbeats_) items.push_back(item);
    }
    for (const auto& item : items) {
      bool sent = false;
      ASSERT_TRUE(test::Eventually([&] {
        const MutexLock lock(listener.lock_);
        if (!sent) sent = item->EnqueuHeartbeat();
        return sent && !item->enqueued();
      }));
    }
  }

  // How a member goes silent at the coordinator: its heartbeats fail, or they are not sent at all
  // (a poll holding its subscription lock throughout, which the test does in its stead).
  enum class Silence { kFailed, kUnsent };

  // `whileCursorRead`, when given, runs while the first cursor read of the update that gives the
  // partitions back is held at the stand-in.
  std::pair<std::vector<int64_t>, bool> GivenBack(
      Silence silence, bool cursorReadFails,
      const std::function<void(Listener&)>& whileCursorRead = nullptr);

  // Makes `deaf` miss its heartbeats and a second member made with `settings` take all four
  // partitions once the coordinator's member lifetime has passed; null when it does not. With
  // kUnsent the caller holds the subscription lock of `deaf`.
  Listener* TakeOver(Listener& deaf, const Settings& settings, Silence silence = Silence::kFailed) {
    if (silence == Silence::kFailed) FailHeartbeatsOf(deaf.listenerId());
    Listener* second = Make(settings);
    const std::string_view topics[] = {"/apps/s1:t"};
    if (second->subscriptions().SubscribeTopics(topics, nullptr) != 0 || Poll(*second) != 0) {
      return nullptr;
    }
    clock_.Advance(Seconds(4));  // Past the coordinator's member lifetime.
    const bool moved = test::Eventually([&] {
      if (silence == Silence::kFailed) Beat(deaf);
      Beat(*second);
      (void)Poll(*second);
      return Assigned(*second).size() == 4;
    });
    return moved ? second : nullptr;
  }

  void FailHeartbeatsOf(const std::string& listenerId) {
    const std::lock_guard lock(sent_->mutex);
    sent_->deaf = listenerId;
  }

  size_t Sent(std::string_view what) {
    const std::lock_guard lock(sent_->mutex);
    return std::count(sent_->who.begin(), sent_->who.end(), what);
  }

  std::map<std::string, std::vector<int32_t>> Holders() {
    return stream_service().groups().Holders(stream_fid_, "g1", "t");
  }

  struct Requests {
    std::mutex mutex;
    std::vector<std::string> who;
    int failAcks = 0;  // The next acknowledgements that fail.
    std::string deaf;  // The listener whose heartbeats fail.
  };
  const std::shared_ptr<Requests> sent_ = std::make_shared<Requests>();
};

TEST_F(SubscriptionQueueTest, TwoMembersShareFourPartitionsAndBothHeartbeat) {
  Listener* first = Member();
  const std::string_view topics[] = {"/apps/s1:t"};
  ASSERT_EQ(first->subscriptions().SubscribeTopics(topics, nullptr), 0);
  EXPECT_EQ(Sent("sub " + first->listenerId()), 0u);  // Synchronous: the poll sends it.
  ASSERT_EQ(Poll(*first), 0);
  EXPECT_GE(Sent("sub " + first->listenerId()), 1u);  // The refresher may add a rediscovery.
  EXPECT_THAT(Assigned(*first), ElementsAre(0, 1, 2, 3));

  Listener* second = Member();
  ASSERT_EQ(second->subscriptions().SubscribeTopics(topics, nullptr), 0);
  ASSERT_EQ(Poll(*second), 0);
  // A new member heartbeats its stream from its first subscription on.
  {
    const MutexLock lock(second->lock_);
    EXPECT_EQ(second->subscriberHeartbeats_.size(), 1u);
  }
  // The first hears of the change, gives two partitions up and says so; the second then gets
  // them from its next heartbeat.
  for (int round = 0; round < 3 && Assigned(*second).size() < 2; ++round) {
    Beat(*first);
    ASSERT_EQ(Poll(*first), 0);
    Beat(*second);
    ASSERT_EQ(Poll(*second), 0);
  }
  std::vector<int32_t> all = Assigned(*first);
  const std::vector<int32_t> seconds = Assigned(*second);
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(seconds.size(), 2u);
  all.insert(all.end(), seconds.begin(), seconds.end());
  std::sort(all.begin(), all.end());
  EXPECT_THAT(all, ElementsAre(0, 1, 2, 3));
  EXPECT_GE(Sent("hb " + second->listenerId()), 1u);
  EXPECT_EQ(Holders().at(second->listenerId()), seconds);
}

TEST_F(SubscriptionQueueTest, TheHeartbeatThreadReachesTheServerWithinASecond) {
  Listener* member = Member();
  const std::string_view topics[] = {"/apps/s1:t"};
  ASSERT_EQ(member->subscriptions().SubscribeTopics(topics, nullptr), 0);
  ASSERT_EQ(Poll(*member), 0);
  // The test's clock stands still until moved: the heartbeat thread's next tick is due a second
  // after the start of its last, which came before the subscription or saw it. One second on, the
  // heartbeat reaches the server with no more time passing.
  clock_.Advance(Seconds(1));
  EXPECT_TRUE(test::Eventually([&] { return Sent("hb " + member->listenerId()) >= 1; }));
}

TEST_F(SubscriptionQueueTest, AWakeupLeavesQueuedWorkForTheNextPoll) {
  Listener* member = Member();
  const std::string_view topics[] = {"/apps/s1:t"};
  ASSERT_EQ(member->subscriptions().SubscribeTopics(topics, nullptr), 0);
  member->poller().Wakeup();
  EXPECT_EQ(Poll(*member, 1000), EINTR);
  EXPECT_EQ(Sent("sub " + member->listenerId()), 0u);
  ASSERT_EQ(Poll(*member), 0);
  EXPECT_GE(Sent("sub " + member->listenerId()), 1u);
  EXPECT_THAT(Assigned(*member), ElementsAre(0, 1, 2, 3));
}

TEST_F(SubscriptionQueueTest, AsynchronousWorkRunsAtOnceAndAPollOfNoTimeNeverWaitsForNothing) {
  Listener* member = Member(true);
  const std::string_view invalid[] = {"no stream", "/apps/s1:bad name"};
  ASSERT_EQ(member->subscriptions().SubscribeTopics(invalid, nullptr), 0);
  std::atomic<bool> returned = false;
  std::thread poll([&] {
    EXPECT_EQ(Poll(*member, 0), 0);
    returned = true;
  });
  const bool in_time = test::Eventually([&] { return returned.load(); });
  if (!in_time) member->poller().Wakeup();
  poll.join();
  EXPECT_TRUE(in_time);

  const std::string_view topics[] = {"/apps/s1:t"};
  ASSERT_EQ(member->subscriptions().SubscribeTopics(topics, nullptr), 0);
  ASSERT_TRUE(test::Eventually([&] { return Assigned(*member).size() == 4; }));
  EXPECT_GE(Sent("sub " + member->listenerId()), 1u);
}

TEST_F(SubscriptionQueueTest, AFailedAcknowledgementAppliesTheSameAnnouncementAgain) {
  test::LogCapture log(Module::StreamsListener, TraceLevel::kDebug);
  Listener* member = Member();
  // The metadata refresher's first pass, before the subscription, so that it queues nothing.
  ASSERT_TRUE(
      test::Eventually([&] { return log.Contains("streamName (null), work item type 2"); }));
  const std::string_view topics[] = {"/apps/s1:t"};
  ASSERT_EQ(member->subscriptions().SubscribeTopics(topics, nullptr), 0);
  {
    const std::lock_guard lock(sent_->mutex);
    sent_->failAcks = 1;
  }
  ASSERT_EQ(Poll(*member), 0);
  {
    const MutexLock lock(member->lock_);
    EXPECT_EQ(member->topicMap_.at("/apps/s1:t")->updateSeqNum, 0);
  }
  // Unacknowledged, the server announces it again, and this time it sticks.
  Beat(*member);
  ASSERT_EQ(Poll(*member), 0);
  const MutexLock lock(member->lock_);
  EXPECT_GT(member->topicMap_.at("/apps/s1:t")->updateSeqNum, 0);
}

TEST_F(SubscriptionQueueTest, AStartFoundBeforeThePartitionWentElsewhereNeverMovesItsCursorBack) {
  Listener* first = Member();
  const std::string_view topics[] = {"/apps/s1:t"};
  ASSERT_EQ(first->subscriptions().SubscribeTopics(topics, nullptr), 0);
  ASSERT_EQ(Poll(*first), 0);
  ASSERT_THAT(Assigned(*first), ElementsAre(0, 1, 2, 3));
  // Every partition finds its start (no cursor yet: the reset rule's) and hands out nothing.
  ASSERT_TRUE(test::Eventually([&] {
    (void)Poll(*first);
    const MutexLock lock(first->lock_);
    return std::ranges::all_of(first->feedMap_,
                               [](const auto& held) { return held.second->startOffsetValid_; });
  }));

  // The first member goes deaf: after its heartbeats have failed for long enough, its partitions
  // go to a second member, which commits one of them at 18, and then leaves.
  Listener* second = TakeOver(*first, {{"group.id", "g1"}, {"enable.auto.commit", "false"}});
  ASSERT_NE(second, nullptr);
  std::vector<std::unique_ptr<QuorelTopicFeed>> moved;
  ASSERT_EQ(second->partitionMap().GetAssignmentList(&moved), 0);
  QuorelTopicFeed* const partition[] = {moved.front().get()};
  const int64_t committed[] = {18};
  ASSERT_EQ(second->commits().CommitFeeds(partition, committed, {}, true, nullptr), 0);
  Close(second);

  // Back in touch, the first member is told it holds all four again; it never learnt that they
  // had gone, so it keeps their feeds, and the starts found before the second member's commit.
  FailHeartbeatsOf("");
  ASSERT_TRUE(test::Eventually([&] {
    Beat(*first);
    (void)Poll(*first);
    return Holders().at(first->listenerId()).size() == 4;
  }));
  const auto cursor = [&] {
    int32_t uniq = 0;
    {
      const MutexLock lock(first->lock_);
      uniq = first->topicMap_.at("/apps/s1:t")->topicUniq;
    }
    int64_t offset = -1;
    EXPECT_EQ(first->positions().FetchCursor(*partition[0], uniq, &offset, nullptr), 0);
    return offset;
  };
  ASSERT_EQ(cursor(), 18);
  // What the auto-commit thread commits must not take the cursor below what is stored.
  (void)first->commits().CommitAllWithDefaultCallback();
  EXPECT_EQ(cursor(), 18);
}

// A member goes deaf after reading partition 0 to 4 and loses its partitions to a second member,
// which commits partition 0 at 18 and leaves; then the first is given them back. The offsets of
// partition 0 that it reads from then on, and whether it was told of a revoke.
std::pair<std::vector<int64_t>, bool> SubscriptionQueueTest::GivenBack(
    Silence silence, bool cursorReadFails, const std::function<void(Listener&)>& whileCursorRead) {
  Plant(0, 0, {"a", "b", "c", "d", "e"});
  const Settings earliest = {
      {"group.id", "g1"}, {"enable.auto.commit", "false"}, {"auto.offset.reset", "earliest"}};
  QuorelClient::GetDefaultVorClient()->async_subscription_callback_enabled() = false;
  auto rebalance = std::make_shared<test::RecordingRebalance>();
  Listener* first = Make(earliest);
  const std::string_view topics[] = {"/apps/s1:t"};
  EXPECT_EQ(first->subscriptions().SubscribeTopics(topics, rebalance), 0);
  // Offsets of partition 0 that the first member's polls hand out.
  std::vector<int64_t> read;
  const auto poll = [&](Listener& listener) {
    ListenerResultSet set(ListenerResultSet::Limits{}, listener);
    (void)listener.poller().Poll(set, 0);
    for (ListenerResultSetFeed* feed : set.HandedOutFeeds()) {
      if (feed->topicFeed().partition() != 0) continue;
      for (uint32_t i = 0; i < feed->numMessages(); ++i) read.push_back(feed->GetMsgOffset(i));
    }
  };
  if (!test::Eventually([&] {
        poll(*first);
        return read.size() == 5;
      })) {
    ADD_FAILURE() << "the first member read " << read.size() << " records";
    return {};
  }

  // Deaf, it loses all four to a second member, which commits partition 0 at 18 and leaves,
  // while the partition has grown.
  std::unique_lock<WaitingLock> mute;
  if (silence == Silence::kUnsent) mute = std::unique_lock(first->subscriptionLock_);
  Listener* second = TakeOver(*first, earliest, silence);
  if (second == nullptr) {
    ADD_FAILURE() << "the second member did not take the partitions";
    return {};
  }
  std::vector<std::string_view> more;
  for (int i = 5; i < 30; ++i) more.push_back("m");
  Plant(0, 5, more);
  std::vector<std::unique_ptr<QuorelTopicFeed>> moved;
  EXPECT_EQ(second->partitionMap().GetAssignmentList(&moved), 0);
  const auto zero =
      std::ranges::find_if(moved, [](const auto& feed) { return feed->partition() == 0; });
  if (zero == moved.end()) {
    ADD_FAILURE() << "the second member does not hold partition 0";
    return {};
  }
  QuorelTopicFeed* const partition[] = {zero->get()};
  const int64_t committed[] = {18};
  EXPECT_EQ(second->commits().CommitFeeds(partition, committed, {}, true, nullptr), 0);
  Close(second);

  // Back in touch, it is given all four again. What it read of partition 0 is committed as it
  // hears the partition revoked, and refused: the partition was not its own then.
  const size_t revokes = rebalance->revokes();
  rebalance->on_revoke = [&](std::span<QuorelTopicFeed* const> partitions) {
    for (QuorelTopicFeed* revoked : partitions) {
      if (revoked->partition() != 0) continue;
      QuorelTopicFeed* const one[] = {revoked};
      const int64_t position[] = {5};
      EXPECT_EQ(first->commits().CommitFeeds(one, position, {}, true, nullptr), EPERM);
    }
  };
  if (cursorReadFails) {
    faults().Add(standin::TableCall(GetProc), standin::Fault().Answer(EIO), standin::kAlways);
  }
  std::shared_ptr<standin::HeldReplies> held;
  if (whileCursorRead) held = faults().Hold(standin::TableCall(GetProc));
  FailHeartbeatsOf("");
  // The heartbeat that waited for the lock goes first; the next Beat waits for it to end.
  if (mute.owns_lock()) mute.unlock();
  if (whileCursorRead) {
    std::atomic<bool> released = false;
    std::thread applying([&] {
      while (!released) {
        Beat(*first);
        poll(*first);
      }
    });
    EXPECT_TRUE(held->Await());
    whileCursorRead(*first);
    released = true;
    held->Release();
    applying.join();
  }
  EXPECT_TRUE(test::Eventually([&] {
    Beat(*first);
    poll(*first);
    return read.size() > 5 && read.back() == 29;
  }));
  EXPECT_THAT(Assigned(*first), ElementsAre(0, 1, 2, 3));
  rebalance->on_revoke = nullptr;
  return {std::vector<int64_t>(read.begin() + 5, read.end()), rebalance->revokes() > revokes};
}

// The other member has read partition 0 to 17: the first one hears its partitions revoked and
// assigned, and reads partition 0 on from 18, not from 5.
void ExpectStartedAtTheCursor(const std::pair<std::vector<int64_t>, bool>& run) {
  const auto& [read, revoked] = run;
  ASSERT_EQ(read.size(), 12U);
  EXPECT_EQ(read.front(), 18);
  EXPECT_TRUE(revoked);
}

TEST_F(SubscriptionQueueTest, APartitionGivenBackAfterAnotherMemberCommittedStartsAtItsCursor) {
  ExpectStartedAtTheCursor(GivenBack(Silence::kFailed, false));
}

// The same when the member's heartbeats were held back rather than failed: no heartbeat failed,
// but the first one that got through came long after the one before.
TEST_F(SubscriptionQueueTest, APartitionGivenBackAfterHeartbeatsThatWereNotSentStartsAtItsCursor) {
  ExpectStartedAtTheCursor(GivenBack(Silence::kUnsent, false));
}

// While the member reads the cursors of the partitions given back, with the consumer's lock let
// go, the group changes again: a third member comes and goes, and the member's heartbeat, which
// would bring the newer update, is queued. The update being applied holds the subscription lock,
// which every step that replaces a pending update takes, so the heartbeat waits for the update to
// be applied; the newer one, which still gives the member all four, comes after and keeps the new
// feed's start at the cursor.
TEST_F(SubscriptionQueueTest, ANewerUpdateWaitsForTheCursorReadsOfTheOneBeingApplied) {
  ExpectStartedAtTheCursor(GivenBack(Silence::kFailed, false, [&](Listener& member) {
    Listener* third = Make(
        {{"group.id", "g1"}, {"enable.auto.commit", "false"}, {"auto.offset.reset", "earliest"}});
    const std::string_view topics[] = {"/apps/s1:t"};
    EXPECT_EQ(third->subscriptions().SubscribeTopics(topics, nullptr), 0);
    EXPECT_EQ(Poll(*third), 0);
    const size_t beats = Sent("hb " + member.listenerId());
    {
      const MutexLock lock(member.lock_);
      for (const auto& [key, item] : member.subscriberHeartbeats_) (void)item->EnqueuHeartbeat();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(member.subscriptionLock_.try_lock());
    EXPECT_EQ(Sent("hb " + member.listenerId()), beats);
    Close(third);
  }));
}

// The fetcher lets the lock go while it reads a partition's start, and the partitions of a topic
// subscribed meanwhile join the wait list unseen by that pass. The pass's one partition fails to
// find its start; no partition is left to fetch, and the fetcher does not sleep (10 s, on a clock
// that stands still here) before it looks at the wait list again.
TEST_F(SubscriptionQueueTest,
       PartitionsThatWaitWhileAStartIsReadFindTheirsWithoutTheFetchersSleep) {
  MakeTopic("one", 1, 2);
  auto held = std::make_shared<standin::HeldReplies>();
  faults().Add(standin::TableCall(GetProc), standin::Fault().Answer(EIO).HoldIn(held));
  Listener* member = Member();
  const std::string_view first[] = {"/apps/s1:one"};
  ASSERT_EQ(member->subscriptions().SubscribeTopics(first, nullptr), 0);
  ASSERT_EQ(Poll(*member), 0);
  ASSERT_TRUE(held->Await());  // The cursor read of partition 0 of "one".
  const std::string_view both[] = {"/apps/s1:one", "/apps/s1:t"};
  ASSERT_EQ(member->subscriptions().SubscribeTopics(both, nullptr), 0);
  ASSERT_TRUE(test::Eventually([&] {
    (void)Poll(*member);
    const MutexLock lock(member->lock_);
    return member->feedMap_.size() == 5;
  }));
  held->Release();  // The read fails: the partition waits for the next pass.
  EXPECT_TRUE(test::Eventually([&] {
    (void)Poll(*member);
    const MutexLock lock(member->lock_);
    return std::ranges::all_of(member->feedMap_,
                               [](const auto& entry) { return entry.second->startOffsetValid_; });
  }));
}

// A cursor that cannot be read says nothing: the partition reads on from its old feed.
TEST_F(SubscriptionQueueTest, APartitionGivenBackWhoseCursorCannotBeReadReadsOnFromItsFeed) {
  const auto [read, revoked] = GivenBack(Silence::kFailed, true);
  ASSERT_EQ(read.size(), 25U);
  EXPECT_EQ(read.front(), 5);
  EXPECT_FALSE(revoked);
}

}  // namespace
}  // namespace vorn::fs
