/*
 * Exercises the queue that hands file ids to transfer workers. Ids go in through newPendingFids
 * and come out in batches through getNextBatch; workers report back with newCompletedFidCount, and
 * the statistics and the printer show the counts. An empty batch is the sign for a worker to stop.
 */
#include <gmock/gmock.h>

#include <thread>

#include "support/stream_capture.h"
#include "support/test_clock.h"
#include "vorn/tier_queue.h"

namespace vorn::test {
namespace {

using fs::Fid;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

std::vector<Fid> Fids(std::initializer_list<std::pair<uint32_t, uint32_t>> ids) {
  std::vector<Fid> fids;
  for (const auto& [cid, cinum] : ids) fids.push_back({cid, cinum, 1});
  return fids;
}

TEST(TierTransferQueueTest, BatchesHoldUpToFourIdsOfOneContainer) {
  fs::TierTransferQueue queue;
  std::vector<Fid> ten;
  for (uint32_t i = 0; i < 10; ++i) ten.push_back({7, 100 + i, 1});
  queue.newPendingFids(ten, false, false);
  EXPECT_THAT(queue.getNextBatch(), SizeIs(4));
  EXPECT_THAT(queue.getNextBatch(), SizeIs(4));
  EXPECT_THAT(queue.getNextBatch(), SizeIs(2));

  // The ids of two containers alternate, yet a batch takes ids of one container only and keeps
  // their order of arrival.
  queue.newPendingFids(Fids({{1, 1}, {2, 1}, {1, 2}, {2, 2}, {1, 3}}), true, false);
  EXPECT_EQ(queue.getNextBatch(), Fids({{1, 1}, {1, 2}, {1, 3}}));
  EXPECT_EQ(queue.getNextBatch(), Fids({{2, 1}, {2, 2}}));
  EXPECT_THAT(queue.getNextBatch(), IsEmpty());
}

TEST(TierTransferQueueTest, TheLastBatchReleasesEveryWaitingWorker) {
  fs::TierTransferQueue queue;
  std::vector<std::thread> workers;
  std::atomic<int> ended = 0;
  for (int i = 0; i < 3; ++i) {
    // Workers may ask before anything is queued. The two ids lie in different containers and make
    // two batches of one, so at least one of the three workers gets nothing, and join would hang
    // if it were not released.
    workers.emplace_back([&] {
      while (!queue.getNextBatch().empty()) queue.newCompletedFidCount(1);
      ++ended;
    });
  }
  queue.newPendingFids(Fids({{1, 1}, {2, 1}}), true, true);
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(ended, 3);
  const fs::TierQueueStats stats = queue.getFileTransferStats();
  EXPECT_EQ(stats.completed, 2);
  EXPECT_EQ(stats.added, 2);
  EXPECT_EQ(stats.pending, 0);
  EXPECT_TRUE(stats.done);
}

TEST(TierTransferQueueTest, ThePrinterShowsProgressUntilDone) {
  TestClock clock;
  clock.SkipSleeps();
  fs::TierTransferQueue queue;
  queue.newPendingFids(Fids({{1, 1}, {1, 2}, {1, 3}}), true, true);
  // This takes all three ids, but the printer still calls two of them queued: three added less one
  // completed.
  queue.getNextBatch();
  queue.newCompletedFidCount(1);
  FILE* out = std::tmpfile();
  queue.printerThread(out);
  EXPECT_EQ(ContentOf(out), "1 completed/2 queued/3 total\n");
  std::fclose(out);
  EXPECT_THAT(clock.SleepsMs(), ElementsAre(1000));
}

}  // namespace
}  // namespace vorn::test
