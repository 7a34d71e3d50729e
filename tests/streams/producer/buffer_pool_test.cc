/*
 * Drives a BufferPool through its claims and checks the byte count, the waiting claimers and the
 * flusher switch. Bytes are taken with GetClaimForRecord or TryGrant, may move from a record's
 * claim into a batch's, and go back through ReleaseClaim. The fixture's pool is the smallest one,
 * 10240 bytes, so a few claims fill it. Claims that must wait run on their own threads while the
 * test frees bytes step by step to see who is served.
 */
#include "streams/producer/buffer_pool.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

using test::StatusIs;

// Counts the flusher's switches.
class FlusherSwitches : public PoolFlusherSwitch {
 public:
  void ActivateTimeBasedFlusher() override { ++on; }
  void DeActivateTimeBasedFlusher() override { ++off; }
  // Atomic because claimers on several threads can flip the switch.
  std::atomic<int> on = 0;
  std::atomic<int> off = 0;
};

class BufferPoolTest : public testing::Test {
 protected:
  BufferPoolTest() {
    pool_.SetProducer(&flusher_);
    pool_.SetMaxPoolSz(BufferPool::kMinSize);
  }

  // A claimer that waits on its own thread, once it waits.
  std::thread Waiter(uint32_t size, BufferPoolClaim* claim) {
    // Read before the thread starts, so a rise by one shows that this claimer is queued; two calls
    // in a row thus fix the arrival order. The caller must join the thread and keep the claim
    // alive until then.
    const int before = pool_.WaitingClaimers();
    std::thread waiter([=, this] { EXPECT_OK(pool_.GetClaimForRecord(size, claim, true)); });
    EXPECT_TRUE(test::Eventually([&] { return pool_.WaitingClaimers() == before + 1; }));
    return waiter;
  }

  // Declared before the pool, which is given its address, so that the pool is destroyed first.
  FlusherSwitches flusher_;
  BufferPool pool_;
};

TEST(BufferPoolSizes, FollowTheConfiguredMemory) {
  struct Case {
    uint64_t memory;
    uint32_t size, threshold, grant;
  };
  // The threshold is 70 percent of the size, rounded down, and the grant is the rest less 1000:
  // 10240 - 7168 - 1000 = 2072.
  const Case cases[] = {
      {0, 10240, 7168, 2072},
      {10240, 10240, 7168, 2072},
      {10239, 10240, 7168, 2072},
      {33554432, 33554432, 23488102, 10065330},
      // 2 GiB and more are capped below the 32-bit counts.
      {uint64_t{1} << 31, 0x7fffffff, 1503238552, 644244095},
      {uint64_t{1} << 40, 0x7fffffff, 1503238552, 644244095},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.memory);
    BufferPool pool;
    pool.SetMaxPoolSz(c.memory);
    EXPECT_EQ(pool.maxSz(), c.size);
    EXPECT_EQ(pool.forceFlushThreshSz(), c.threshold);
    EXPECT_EQ(pool.maxGrantSz(), c.grant);
  }
}

TEST(BufferPoolSizes, ARecordAboveTheLargestGrantHoldsOnlyThatGrant) {
  BufferPool pool;
  pool.SetMaxPoolSz(33554432);
  BufferPoolClaim claim;
  // 20 << 20 is 20971520 bytes, above the 10065330 cap: the call succeeds with a smaller claim
  // instead of failing.
  ASSERT_OK(pool.GetClaimForRecord(20 << 20, &claim, false));
  EXPECT_EQ(claim.bytes_, 10065330u);
  EXPECT_EQ(claim.pool_, &pool);
  BufferPool::ReleaseClaim(&claim);
  EXPECT_EQ(pool.BytesUsed(), 0);
}

TEST_F(BufferPoolTest, TheFlusherRunsExactlyWhileBytesAreClaimed) {
  BufferPoolClaim a, b;
  ASSERT_OK(pool_.GetClaimForRecord(100, &a, false));
  ASSERT_OK(pool_.GetClaimForRecord(100, &b, false));
  EXPECT_EQ(flusher_.on, 1);
  BufferPool::ReleaseClaim(&a);
  EXPECT_EQ(flusher_.off, 0);
  BufferPool::ReleaseClaim(&b);
  EXPECT_EQ(flusher_.off, 1);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.bytes_, 0u);

  // An empty claim given back changes nothing.
  BufferPool::ReleaseClaim(&b);
  EXPECT_EQ(flusher_.off, 1);
  EXPECT_EQ(pool_.BytesUsed(), 0);
  ASSERT_TRUE(pool_.TryGrant(10, &a));
  EXPECT_EQ(flusher_.on, 2);
  BufferPool::ReleaseClaim(&a);
}

TEST_F(BufferPoolTest, AFullPoolRefusesAtOnceOrServesWaitersInArrivalOrder) {
  BufferPoolClaim most, some, last;
  // 8166 + 50 + 2024 = 10240 fills the pool to the last byte. TryGrant gives 8166 although the
  // largest grant is 2072, as that cap applies to GetClaimForRecord.
  ASSERT_TRUE(pool_.TryGrant(8166, &most));
  ASSERT_TRUE(pool_.TryGrant(50, &some));
  ASSERT_OK(pool_.GetClaimForRecord(2024, &last, false));
  EXPECT_EQ(pool_.BytesUsed(), 10240);
  BufferPoolClaim refused;
  EXPECT_THAT(pool_.GetClaimForRecord(1, &refused, false), StatusIs(ENOMEM));
  EXPECT_TRUE(refused.empty());
  EXPECT_FALSE(pool_.TryGrant(1, &refused));

  BufferPoolClaim big, small, late;
  std::thread first = Waiter(2072, &big);
  std::thread second = Waiter(10, &small);
  // Room for the small claim only: it stays behind the big one, and so does one that will not wait.
  BufferPool::ReleaseClaim(&last);
  // 2024 bytes are free, 48 too few for the claim of 2072 at the head.
  EXPECT_THAT(pool_.GetClaimForRecord(1, &late, false), StatusIs(ENOMEM));
  EXPECT_EQ(pool_.WaitingClaimers(), 2);
  EXPECT_TRUE(big.empty());
  EXPECT_TRUE(small.empty());
  // Room for the big one, not for both.
  BufferPool::ReleaseClaim(&some);
  // Now 2024 + 50 = 2074 bytes are free; the big claim leaves 2, too few for 10.
  first.join();
  EXPECT_EQ(big.bytes_, 2072u);
  EXPECT_EQ(pool_.WaitingClaimers(), 1);
  EXPECT_TRUE(small.empty());
  BufferPool::ReleaseClaim(&most);
  second.join();
  EXPECT_EQ(small.bytes_, 10u);
  EXPECT_EQ(pool_.BytesUsed(), 2072 + 10);
  EXPECT_EQ(pool_.WaitingClaimers(), 0);
  BufferPool::ReleaseClaim(&big);
  BufferPool::ReleaseClaim(&small);
}

TEST_F(BufferPoolTest, ARecordsBytesMoveIntoItsBatchWhole) {
  BufferPoolClaim record_a, record_b, batch;
  ASSERT_OK(pool_.GetClaimForRecord(300, &record_a, false));
  ASSERT_OK(pool_.GetClaimForRecord(200, &record_b, false));
  // The batch claim starts empty and takes its pool from the first record. The pool's count stays
  // at 500 throughout, so the flusher is not switched off until the batch is released.
  BufferPool::TransferRecordClaimToBatch(&record_a, &batch);
  BufferPool::TransferRecordClaimToBatch(&record_b, &batch);
  EXPECT_TRUE(record_a.empty());
  EXPECT_EQ(record_b.bytes_, 0u);
  EXPECT_EQ(batch.pool_, &pool_);
  EXPECT_EQ(batch.bytes_, 500u);
  BufferPool::ReleaseClaim(&record_a);
  EXPECT_EQ(pool_.BytesUsed(), 500);
  BufferPool::ReleaseClaim(&batch);
  EXPECT_EQ(pool_.BytesUsed(), 0);
  EXPECT_EQ(flusher_.off, 1);
}

TEST_F(BufferPoolTest, ClaimersOnManyThreadsGiveEveryByteBack) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // At most 4 * 1500 = 6000 bytes are claimed at once, which fits. How often the pool runs empty
    // depends on the interleaving, so the end compares the two switch counts with each other and
    // not with a number.
    threads.emplace_back([this] {
      for (int i = 0; i < 2000; ++i) {
        BufferPoolClaim claim;
        ASSERT_OK(pool_.GetClaimForRecord(1500, &claim, true));
        BufferPool::ReleaseClaim(&claim);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(pool_.BytesUsed(), 0);
  EXPECT_EQ(pool_.WaitingClaimers(), 0);
  EXPECT_EQ(flusher_.on, flusher_.off);
}

}  // namespace
}  // namespace vorn::fs
