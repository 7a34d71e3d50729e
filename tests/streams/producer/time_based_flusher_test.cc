#include "streams/producer/time_based_flusher.h"

#include <gmock/gmock.h>

#include <atomic>
#include <memory>

#include "streams/producer/size_buckets.h"
#include "support/eventually.h"
#include "support/status_matchers.h"
#include "support/test_clock.h"

namespace vorn::fs {
namespace {

using test::Eventually;

// A buffer whose flush takes what is pending, as a real one cuts a job of it.
class CountingBuffer : public BucketedSendBuffer {
 public:
  explicit CountingBuffer(SendBufferSizeBuckets& buckets) : buckets_(buckets) {}

  bool FlushAllowedNow() const override { return true; }
  int32_t FlushNonBlocking() override {
    const int32_t taken = pending_.exchange(0);
    buckets_.AddSizeAndAdjustBucket(*this, -taken);
    flushes_.fetch_add(1);
    return taken;
  }
  void Add(int32_t bytes) {
    pending_ += bytes;
    buckets_.AddSizeAndAdjustBucket(*this, bytes);
  }

  SendBufferSizeBuckets& buckets_;
  std::atomic<int32_t> pending_ = 0;  // What a job would take; the buckets lower their count.
  std::atomic<int> flushes_ = 0;
};

class TimeBasedFlusherTest : public testing::Test {
 protected:
  test::TestClock clock_;
  SendBufferSizeBuckets buckets_{1000000};
  TimeBasedFlusher flusher_{buckets_, 3000};
  std::shared_ptr<CountingBuffer> buffer_ = std::make_shared<CountingBuffer>(buckets_);
};

TEST_F(TimeBasedFlusherTest, FlushesALoneRecordOnTheSecondPass) {
  ASSERT_OK(flusher_.Start());
  buffer_->Add(100);
  flusher_.ActivateTimeBasedFlusher();
  EXPECT_EQ(flusher_.period_ms(), 1500);
  // The first pass only marks the buffer; the second finds it still waiting. The pass may end
  // while a step is on its way, so a step much shorter than the period cannot bring the second.
  ASSERT_TRUE(clock_.AdvanceUntil(Millis(100), [&] { return buffer_->idle_.load(); }));
  EXPECT_EQ(buffer_->flushes_.load(), 0);
  ASSERT_TRUE(clock_.AdvanceUntil(Millis(1500), [&] { return buffer_->flushes_.load() == 1; }));
  EXPECT_EQ(buckets_.bucketedBytes(), 0);
}

TEST_F(TimeBasedFlusherTest, SleepsWhileThePoolIsEmpty) {
  ASSERT_OK(flusher_.Start());
  buffer_->Add(100);
  flusher_.ActivateTimeBasedFlusher();
  ASSERT_TRUE(clock_.AdvanceUntil(Millis(1500), [&] { return buffer_->flushes_.load() == 1; }));
  // Once the pool empties, the wait under way may end in one more pass, which can only mark the
  // buffer; then the thread sleeps however much time goes by.
  flusher_.DeActivateTimeBasedFlusher();
  buffer_->Add(100);
  for (int i = 0; i < 10; ++i) clock_.Advance(Millis(1500));
  EXPECT_EQ(buffer_->flushes_.load(), 1);
  // The next claim wakes it.
  flusher_.ActivateTimeBasedFlusher();
  EXPECT_TRUE(clock_.AdvanceUntil(Millis(1500), [&] { return buffer_->flushes_.load() == 2; }));
}

TEST_F(TimeBasedFlusherTest, APokeRunsTheSizeRuleAtOnce) {
  SendBufferSizeBuckets small{100};
  TimeBasedFlusher flusher{small, 3000};
  auto buffer = std::make_shared<CountingBuffer>(small);
  ASSERT_OK(flusher.Start());
  flusher.ActivateTimeBasedFlusher();
  buffer->Add(200);
  flusher.PokeIdleThreadForForceFlush();
  EXPECT_TRUE(Eventually([&] { return buffer->flushes_.load() == 1; }));
  flusher.Stop();
}

}  // namespace
}  // namespace vorn::fs
