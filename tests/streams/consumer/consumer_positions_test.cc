// Positions, seek and commits of a whole consumer over the stand-in: partitions assigned through
// the consumer, read by its fetchers and handed out by its polls.

#include <gmock/gmock.h>

#include <chrono>
#include <future>
#include <thread>

#include "client/vor_client.h"
#include "consumer_fixture.h"
#include "file/names/cached_paths.h"
#include "proto/fileserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "streams/consumer/listener.h"
#include "streams/consumer/partition_map.h"
#include "streams/consumer/poll.h"
#include "streams/consumer/positions.h"
#include "streams/consumer/result_set.h"
#include "streams/consumer/subscriptions.h"
#include "support/eventually.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

using standin::FileCall;
using standin::StreamCall;
using testing::ElementsAre;

class ConsumerPositionsTest : public test::ConsumerTest {
 protected:
  ConsumerPositionsTest() {
    MakeTopic("t", 4);
    QuorelConfig config;
    config.autooffsetreset = 2;
    config.autocommitenabled = false;
    owned_ = test::MakeListener(config);
    consumer_ = owned_.get();
    for (int p = 0; p < 4; ++p) {
      partitions_.push_back(std::make_unique<QuorelTopicFeed>("/apps/s1", "t", p, false));
      handles_.push_back(partitions_.back().get());
    }
  }
  // The offsets that polls hand out for partition `p` until `n` came. The clock stands still: a
  // poll waits until the fetchers bring rows. With `n` 0, one poll that does not wait.
  std::vector<int64_t> PollOffsets(int p, size_t n) {
    std::vector<int64_t> offsets;
    for (int round = 0; round < 50; ++round) {
      ListenerResultSet set({}, *consumer_);
      EXPECT_EQ(consumer_->poller().Poll(set, n == 0 ? 0 : 60000), 0);
      for (ListenerResultSetFeed* feed : set.HandedOutFeeds()) {
        if (feed->topicFeed().partition() != p) continue;
        for (uint32_t i = 0; i < feed->numMessages(); ++i) offsets.push_back(feed->GetMsgOffset(i));
      }
      if (offsets.size() >= n) break;
    }
    return offsets;
  }

  std::shared_ptr<FeedBuffer> BufferOf(int p) {
    const MutexLock lock(consumer_->lock_);
    return consumer_->partitionMap().LookupFeed(*partitions_[p]);
  }

  test::ListenerPtr owned_;
  Listener* consumer_ = nullptr;
  std::vector<std::unique_ptr<QuorelTopicFeed>> partitions_;
  std::vector<QuorelTopicFeed*> handles_;
};

TEST_F(ConsumerPositionsTest, ASeekInsideARowDeliversFromTheSoughtOffset) {
  Plant(0, 0, {"a", "b"});
  Plant(0, 64, {"c", "d", "e", "f", "g", "h", "i", "j", "k", "l"});
  ASSERT_EQ(consumer_->subscriptions().SubscribeFeeds({handles_.data(), 1}, 0), 0);
  QuorelTopicFeed* sought[] = {handles_[0]};
  int64_t offsets[] = {70};
  ASSERT_EQ(consumer_->positions().Seek(sought, offsets), 0);
  EXPECT_THAT(PollOffsets(0, 4), ElementsAre(70, 71, 72, 73));
  int64_t position = 0;
  EXPECT_EQ(consumer_->positions().QueryPosition(*handles_[0], &position), 0);
  EXPECT_EQ(position, 74);
}

TEST_F(ConsumerPositionsTest, ASeekToAnEndThatCannotBeReadMovesNothingThere) {
  Plant(0, 0, {"a", "b", "c"});
  Plant(1, 0, {"x", "y", "z"});
  ASSERT_EQ(consumer_->subscriptions().SubscribeFeeds({handles_.data(), 2}, 0), 0);
  ASSERT_THAT(PollOffsets(0, 1), testing::Contains(0));
  const std::shared_ptr<FeedBuffer> before = BufferOf(0);
  {
    const MutexLock lock(consumer_->lock_);
    before->committedOffset_ = 1;  // Without a group, the only copy of the cursor.
  }
  QuorelTopicFeed* both[] = {handles_[0], handles_[1]};
  int64_t offsets[] = {Positions::kEndOffset, 2};
  faults().Add(StreamCall(TopicFeedStatProc), standin::Fault().Answer(EIO), 1);
  EXPECT_EQ(consumer_->positions().Seek(both, offsets), EIO);
  EXPECT_EQ(BufferOf(0), before);
  const std::shared_ptr<FeedBuffer> moved = BufferOf(1);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->startOffset_, 2);
  EXPECT_THAT(PollOffsets(1, 1), ElementsAre(2));

  // A seek to the end that succeeds starts after the last offset and keeps the cursor.
  int64_t end[] = {Positions::kEndOffset};
  EXPECT_EQ(consumer_->positions().Seek({both, 1}, end), 0);
  EXPECT_EQ(end[0], 3);
  EXPECT_EQ(BufferOf(0)->committedOffset_, 1);
  QuorelTopicFeed missing("/apps/s1", "t", 3, false);
  QuorelTopicFeed* unsubscribed[] = {&missing};
  EXPECT_EQ(consumer_->positions().Seek(unsubscribed, end), ENOENT);
}

TEST_F(ConsumerPositionsTest, APausedPartitionStaysPausedAcrossASeek) {
  Plant(0, 0, {"a", "b"});
  ASSERT_EQ(consumer_->subscriptions().SubscribeFeeds({handles_.data(), 1}, 0), 0);
  ASSERT_EQ(consumer_->poller().Pause({handles_.data(), 1}), 0);
  int64_t offsets[] = {1};
  ASSERT_EQ(consumer_->positions().Seek({handles_.data(), 1}, offsets), 0);
  EXPECT_FALSE(BufferOf(0)->pollingEnabled_);
  EXPECT_THAT(PollOffsets(0, 0), ElementsAre());
  ASSERT_EQ(consumer_->poller().Resume({handles_.data(), 1}), 0);
  EXPECT_THAT(PollOffsets(0, 1), ElementsAre(1));
}

TEST_F(ConsumerPositionsTest, APausedPartitionGivesItsFetchedRowsBackAndReadsOnWhenResumed) {
  Plant(0, 0, {"a", "b", "c"});
  ASSERT_EQ(consumer_->subscriptions().SubscribeFeeds({handles_.data(), 1}, 0), 0);
  // A result of one message holds the partition; the rest of its row stays fetched.
  auto set =
      std::make_unique<ListenerResultSet>(ListenerResultSet::Limits{.maxMessages = 1}, *consumer_);
  ASSERT_TRUE(test::Eventually([&] {
    EXPECT_EQ(consumer_->poller().Poll(*set, 0), 0);
    return set->numMessages() > 0;
  }));
  ASSERT_EQ(set->HandedOutFeeds().front()->GetMsgOffset(0), 0);
  ASSERT_EQ(consumer_->poller().Pause({handles_.data(), 1}), 0);
  // Once nothing but the subscription holds the paused partition, it keeps no rows and no memory.
  // A fetch that asked for it waits for rows no longer than the time the clock is moved on.
  set.reset();
  EXPECT_TRUE(clock_.AdvanceUntil(Millis(100), [&] {
    const MutexLock lock(consumer_->lock_);
    const std::shared_ptr<FeedBuffer> buffer =
        consumer_->partitionMap().LookupFeed(*partitions_[0]);
    return buffer->scanner() == nullptr && consumer_->bufferMemoryInUse_ == 0;
  }));
  ASSERT_EQ(consumer_->poller().Resume({handles_.data(), 1}), 0);
  EXPECT_THAT(PollOffsets(0, 2), ElementsAre(1, 2));
}

// A seek opens its partition's stream with the lock let go; a partition unassigned meanwhile stays
// unassigned, and the seek finds it gone.
TEST_F(ConsumerPositionsTest, APartitionUnassignedWhileASeekOpensItsStreamStaysUnassigned) {
  Plant(0, 0, {"a", "b"});
  ASSERT_EQ(consumer_->subscriptions().SubscribeFeeds({handles_.data(), 2}, 0), 0);
  // Once a record came, the consumer's threads have opened what they read and wait.
  ASSERT_THAT(PollOffsets(0, 1), testing::Contains(0));
  // Out of the consumer's cache and with its path forgotten, the stream is opened anew: the seek's
  // open waits, inside the stand-in, until the partition has been unassigned.
  {
    Result<StreamRef> cached = consumer_->OpenStream("/apps/s1", true);
    ASSERT_OK(cached.status());
    (*cached)->client().Attached<CachedPaths>().DeletePathFromCache("/apps/s1");
    consumer_->CloseStream(*std::move(cached), ESTALE);
  }
  std::promise<void> reached;
  std::promise<void> unassigned;
  std::shared_future<void> go = unassigned.get_future().share();
  // Only the walk that finds the stream again is held: the consumer's threads keep reading, and
  // a read held in its place would leave the seek's open free while the unassignment waits.
  faults().Add(FileCall(fs::PathWalkPlusProc), standin::Fault().Before([&reached, go] {
    reached.set_value();
    (void)go.wait_for(std::chrono::seconds(20));
  }),
               1);
  std::thread seek([&] {
    int64_t offsets[] = {1};
    EXPECT_EQ(consumer_->positions().Seek({handles_.data(), 1}, offsets), ENOENT);
  });
  ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(consumer_->subscriptions().UnsubscribeFeeds({handles_.data(), 1}), 0);
  unassigned.set_value();
  seek.join();
  EXPECT_EQ(BufferOf(0), nullptr);
  EXPECT_NE(BufferOf(1), nullptr);
}

}  // namespace
}  // namespace vorn::fs
