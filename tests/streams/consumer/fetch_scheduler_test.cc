// How a consumer's fetchers share its "buffer.memory": fetching stops once the budget is claimed
// and goes on when a poll gives memory back.

#include "streams/consumer/fetch_scheduler.h"

#include <gmock/gmock.h>

#include <atomic>

#include "listener_fixture.h"
#include "proto/quorelserver.pb.h"
#include "standin/table/table_service.h"
#include "streams/consumer/listener.h"
#include "streams/consumer/poll.h"
#include "streams/consumer/result_set.h"
#include "streams/consumer/subscriptions.h"
#include "streams/core/quorel_client.h"
#include "support/eventually.h"

namespace vorn::fs {
namespace {

using standin::StreamCall;

constexpr int64_t kBudget = 1 << 20;
constexpr int kPartitions = 24;

class FetchSchedulerTest : public test::ListenerTest {
 protected:
  FetchSchedulerTest() {
    // More partitions than the budget has 64 KiB claims, each with more rows than one claim.
    MakeTopic("t", kPartitions);
    // Rows of 48 KiB: one per partition's scan, which asks for at most 64 KiB.
    const std::string value(12288, 'v');
    for (int partition = 0; partition < kPartitions; ++partition) {
      for (int row = 0; row < 3; ++row) Plant(partition, row * 4, {value, value, value, value});
    }
    faults().Add(StreamCall(MessageFetchProc), [fetches = fetches_](const standin::Request&) {
      ++*fetches;
      return standin::Fault();
    });
    listener_ = Make({{"enable.auto.commit", "false"},
                      {"auto.offset.reset", "earliest"},
                      {"buffer.memory", std::to_string(kBudget)}});
  }

  int64_t InUse() {
    const MutexLock lock(listener_->lock_);
    return listener_->bufferMemoryInUse_;
  }

  Listener* listener_ = nullptr;
  const std::shared_ptr<std::atomic<int>> fetches_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(FetchSchedulerTest, FetchingStopsAtTheBudgetAndGoesOnAfterAPoll) {
  const std::string_view topics[] = {"/apps/s1:t"};
  ASSERT_EQ(listener_->subscriptions().SubscribeTopics(topics, nullptr), 0);
  // What fetches hold never passes the budget by more than one claim, though a reply of several
  // partitions keeps more than one claim.
  int64_t most = 0;
  const auto held = [&] {
    most = std::max(most, InUse());
    return most;
  };
  // Read together: once the waiting item has its claim, a fetch may give back part of its own.
  int64_t in_use_while_waiting = 0;
  ASSERT_TRUE(test::Eventually([&] {
    const MutexLock lock(listener_->lock_);
    most = std::max(most, listener_->bufferMemoryInUse_);
    if (listener_->fetchScheduler().waitingWorkItems() == 0) return false;
    in_use_while_waiting = listener_->bufferMemoryInUse_;
    return in_use_while_waiting > 0;
  }));
  EXPECT_GE(in_use_while_waiting, kBudget);
  const int stopped_at = fetches_->load();

  // Polls take records, and the memory of what they took comes back.
  ASSERT_TRUE(test::Eventually([&] {
    ListenerResultSet set(ListenerResultSet::Limits{}, *listener_);
    EXPECT_EQ(listener_->poller().Poll(set, 0), 0);
    return held() > 0 && fetches_->load() > stopped_at;
  }));
  EXPECT_LE(most, kBudget + FetchScheduler::kFetchClaim);
}

// Records taken before their partition's subscription ended are the last owners of its feed: as
// they go, the feed gives its rows' memory back under the consumer's lock, before its stream may
// close without it.
TEST_F(FetchSchedulerTest, RecordsThatOutliveTheirSubscriptionGiveItsMemoryBack) {
  const std::string_view topics[] = {"/apps/s1:t"};
  ASSERT_EQ(listener_->subscriptions().SubscribeTopics(topics, nullptr), 0);
  auto set = std::make_unique<ListenerResultSet>(ListenerResultSet::Limits{}, *listener_);
  ASSERT_TRUE(test::Eventually([&] {
    EXPECT_EQ(listener_->poller().Poll(*set, 0), 0);
    return set->numMessages() > 0;
  }));
  ASSERT_EQ(listener_->subscriptions().Unsubscribe(), 0);
  set.reset();
  EXPECT_TRUE(test::Eventually([&] { return InUse() == 0; })) << InUse();
}

// A helper that gets memory back but finds nothing to fetch gives its claim back to the next
// waiting item, which would otherwise wait for a poll that never comes.
TEST_F(FetchSchedulerTest, AHelperWithNothingToFetchPassesItsClaimOn) {
  // A fetcher of no server and without a thread, so that only this test moves its helpers.
  MessageFetcher fetcher(*listener_, {}, *QuorelClient::GetDefaultVorClient());
  MessageFetcher::FetcherWorkItem* first = nullptr;
  MessageFetcher::FetcherWorkItem* second = nullptr;
  {
    MutexLock lock(listener_->lock_);
    listener_->bufferMemoryInUse_ += kBudget;  // Rows that no poll takes.
    first = fetcher.TakeIdleHelper();
    second = fetcher.TakeIdleHelper();
    ASSERT_FALSE(
        listener_->fetchScheduler().CheckAndScheduleFetcherWI(lock, fetcher, *first, false));
    ASSERT_FALSE(
        listener_->fetchScheduler().CheckAndScheduleFetcherWI(lock, fetcher, *second, false));
    ASSERT_EQ(listener_->fetchScheduler().waitingWorkItems(), 2);
    // Room for one claim: the first helper gets it and finds no partition.
    listener_->poller().ReleaseBufferMemClaim(FetchScheduler::kFetchClaim, false);
  }
  EXPECT_TRUE(test::Eventually([&] {
    const MutexLock lock(listener_->lock_);
    return fetcher.nIdleWI() == MessageFetcher::kMaxParallelRpcs - 1;
  }));
  const MutexLock lock(listener_->lock_);
  EXPECT_EQ(listener_->fetchScheduler().waitingWorkItems(), 0);
  EXPECT_EQ(first->memReserved + second->memReserved, 0);
  listener_->bufferMemoryInUse_ -= kBudget - FetchScheduler::kFetchClaim;
}

// Buffers that polls gave up are freed while the fetcher's own thread waits in a held main fetch:
// the helpers that go on fetching free them, so that a consumer's memory stays within its budget
// rather than growing with all it read since the main fetch left.
class FreedBuffersTest : public test::ListenerTest {
 protected:
  FreedBuffersTest() {
    MakeTopic("t", kPartitions);
    const std::string value(12288, 'v');
    for (int partition = 0; partition < kPartitions; ++partition) {
      for (int row = 0; row < kRows; ++row) Plant(partition, row * 4, {value, value, value, value});
    }
    // The main fetches' replies wait for the test; the helpers' come at once.
    faults().Add(StreamCall(MessageFetchProc), [held = held_](const standin::Request& request) {
      MessageFetchRequest fetch;
      if (fetch.ParseFromString(request.body) && fetch.mainrequest()) {
        return standin::Fault().HoldIn(held);
      }
      return standin::Fault();
    });
    listener_ = Make({{"enable.auto.commit", "false"}, {"auto.offset.reset", "earliest"}});
  }
  ~FreedBuffersTest() override { held_->Release(); }

  size_t Freed() {
    const MutexLock lock(listener_->lock_);
    return listener_->freedBuffers_.size();
  }

  static constexpr int kPartitions = 8;
  static constexpr int kRows = 6;
  Listener* listener_ = nullptr;
  const std::shared_ptr<standin::HeldReplies> held_ = std::make_shared<standin::HeldReplies>();
};

TEST_F(FreedBuffersTest, PollsGiveUpBuffersThatHelpersFreeWhileTheMainFetchIsHeld) {
  const std::string_view topics[] = {"/apps/s1:t"};
  ASSERT_EQ(listener_->subscriptions().SubscribeTopics(topics, nullptr), 0);
  ASSERT_TRUE(held_->Await());
  // The held fetch asks for at most four partitions; helpers read the others whole, one reply of
  // a row at a time.
  int records = 0;
  const int helpers_read = 4 * kRows * (kPartitions - 4);
  ASSERT_TRUE(test::Eventually([&] {
    ListenerResultSet set(ListenerResultSet::Limits{}, *listener_);
    EXPECT_EQ(listener_->poller().Poll(set, 0), 0);
    records += static_cast<int>(set.numMessages());
    return records >= helpers_read;
  }));
  EXPECT_GE(held_->size(), 1U);
  // The partitions that the server found drained fetch again, as after its word of new rows, so
  // that helpers' fetches follow the last polls however the two interleaved.
  {
    const MutexLock lock(listener_->lock_);
    for (const auto& [server, fetcher] : listener_->fetcherMap_) {
      fetcher->MoveAllInactiveFeedsToActive();
    }
  }
  EXPECT_TRUE(test::Eventually([&] { return Freed() == 0; }));
}

}  // namespace
}  // namespace vorn::fs
