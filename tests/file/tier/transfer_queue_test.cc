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
  queue.NewPendingFids(ten, false, false);
  EXPECT_THAT(queue.GetNextBatch(), SizeIs(4));
  EXPECT_THAT(queue.GetNextBatch(), SizeIs(4));
  EXPECT_THAT(queue.GetNextBatch(), SizeIs(2));

  queue.NewPendingFids(Fids({{1, 1}, {2, 1}, {1, 2}, {2, 2}, {1, 3}}), true, false);
  EXPECT_EQ(queue.GetNextBatch(), Fids({{1, 1}, {1, 2}, {1, 3}}));
  EXPECT_EQ(queue.GetNextBatch(), Fids({{2, 1}, {2, 2}}));
  EXPECT_THAT(queue.GetNextBatch(), IsEmpty());
}

TEST(TierTransferQueueTest, TheLastBatchReleasesEveryWaitingWorker) {
  fs::TierTransferQueue queue;
  std::vector<std::thread> workers;
  std::atomic<int> ended = 0;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&] {
      while (!queue.GetNextBatch().empty()) queue.NewCompletedFidCount(1);
      ++ended;
    });
  }
  queue.NewPendingFids(Fids({{1, 1}, {2, 1}}), true, true);
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(ended, 3);
  const fs::TierQueueStats stats = queue.GetFileTransferStats();
  EXPECT_EQ(stats.completed, 2);
  EXPECT_EQ(stats.added, 2);
  EXPECT_EQ(stats.pending, 0);
  EXPECT_TRUE(stats.done);
}

TEST(TierTransferQueueTest, ThePrinterShowsProgressUntilDone) {
  TestClock clock;
  clock.SkipSleeps();
  fs::TierTransferQueue queue;
  queue.NewPendingFids(Fids({{1, 1}, {1, 2}, {1, 3}}), true, true);
  queue.GetNextBatch();
  queue.NewCompletedFidCount(1);
  FILE* out = std::tmpfile();
  queue.PrinterThread(out);
  EXPECT_EQ(ContentOf(out), "1 completed/2 queued/3 total\n");
  std::fclose(out);
  EXPECT_THAT(clock.SleepsMs(), ElementsAre(1000));
}

}  // namespace
}  // namespace vorn::test
