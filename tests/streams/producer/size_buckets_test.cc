/*
 * Exercises SendBufferSizeBuckets, which files send buffers by pending bytes and keeps the sum of
 * those that may be flushed. Buffers report changes through AddSizeAndAdjustBucket. Once the sum
 * reaches the threshold, CheckAndForceFlush flushes from the fullest down, and FlushIdleBuffers
 * takes those left waiting between two passes. Fake buffers log their names when flushed, so the
 * tests can check the order, and the last test runs senders against forced rounds.
 */
#include "streams/producer/size_buckets.h"

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace vorn::fs {
namespace {

using testing::ElementsAre;

// A send buffer whose flush cuts everything pending, as a real one gives up its waiting batches.
class FakeBuffer : public BucketedSendBuffer {
 public:
  FakeBuffer(SendBufferSizeBuckets& buckets, int name, std::vector<int>& log)
      : buckets_(buckets), name_(name), log_(log) {}

  bool FlushAllowedNow() const override { return !in_flight_; }
  int32_t FlushNonBlocking() override {
    log_.push_back(name_);
    // Runs before anything is cut, so a test can change ownership in the middle of a flush.
    if (on_flush_) on_flush_();
    // The job takes what is pending; the lowered count of the forced round is not its own.
    const int32_t taken = pending_;
    pending_ = 0;
    buckets_.AddSizeAndAdjustBucket(*this, -taken);
    return taken;
  }

  void Add(int32_t bytes) {
    pending_ += bytes;
    buckets_.AddSizeAndAdjustBucket(*this, bytes);
  }

  SendBufferSizeBuckets& buckets_;
  int name_;
  std::vector<int>& log_;
  // The fake's own count of uncut bytes, apart from flushPendingSize(), which a forced round
  // lowers during the flush.
  int32_t pending_ = 0;
  bool in_flight_ = false;
  std::function<void()> on_flush_;
};

class SizeBucketsTest : public testing::Test {
 protected:
  std::shared_ptr<FakeBuffer> Buffer(int32_t pending) {
    // The name is the buffer's position in buffers_, so a logged 1 means the second one made.
    auto buffer = std::make_shared<FakeBuffer>(buckets_, static_cast<int>(buffers_.size()), log_);
    buffers_.push_back(buffer);
    if (pending > 0) buffer->Add(pending);
    return buffer;
  }

  SendBufferSizeBuckets buckets_{100000};
  std::vector<std::shared_ptr<FakeBuffer>> buffers_;
  std::vector<int> log_;
};

// Buckets 1 to 4 start at 1024, 2048, 4096 and 8192. From there the index is pending / 8192 + 3,
// so 122880 gives 15 + 3 = 18, and 131072 reaches 19, the last. Negative sizes fall into bucket 0.
TEST(SizeBucketIndex, DoublesTo8KiBThenGrowsBy8KiB) {
  struct Case {
    int32_t pending;
    int bucket;
  };
  const Case cases[] = {{-5, 0},      {0, 0},       {1023, 0},    {1024, 1},    {2047, 1},
                        {2048, 2},    {4096, 3},    {8191, 3},    {8192, 4},    {16383, 4},
                        {122880, 18}, {131071, 18}, {131072, 19}, {1 << 30, 19}};
  for (const Case& c : cases) {
    EXPECT_EQ(SendBufferSizeBuckets::BucketOf(c.pending), c.bucket) << c.pending;
  }
}

TEST_F(SizeBucketsTest, TheSumFollowsTheBuffersThatMayBeFlushed) {
  auto a = Buffer(5000);
  auto b = Buffer(20000);
  EXPECT_EQ(a->sizeBucket(), 3);
  EXPECT_EQ(b->sizeBucket(), 5);
  EXPECT_EQ(buckets_.bucketedBytes(), 25000);
  a->Add(4000);
  EXPECT_EQ(a->sizeBucket(), 4);
  EXPECT_EQ(buckets_.bucketedBytes(), 29000);

  // A job in flight, with parallel jobs off, takes the buffer out until it finishes.
  b->in_flight_ = true;
  // A change of 0 bytes makes the buckets ask FlushAllowedNow again: b's 20000 leave the sum of
  // 29000, and the same call below brings them back.
  buckets_.AddSizeAndAdjustBucket(*b, 0);
  EXPECT_EQ(b->sizeBucket(), -1);
  EXPECT_EQ(buckets_.bucketedBytes(), 9000);
  b->in_flight_ = false;
  buckets_.AddSizeAndAdjustBucket(*b, 0);
  EXPECT_EQ(b->sizeBucket(), 5);
  EXPECT_EQ(buckets_.bucketedBytes(), 29000);
  EXPECT_FALSE(buckets_.NeedsForceFlush());

  // Closing gives back the pending size.
  buckets_.AddSizeAndAdjustBucket(*a, -a->flushPendingSize());
  // With nothing pending the buffer is in no bucket at all, although BucketOf(0) is 0.
  EXPECT_EQ(a->sizeBucket(), -1);
  EXPECT_EQ(buckets_.bucketedBytes(), 20000);
}

TEST_F(SizeBucketsTest, ReachingTheThresholdFlushesTheFullestFirstUntilBelow) {
  Buffer(10000);
  Buffer(200000);
  Buffer(50000);
  Buffer(60000);
  EXPECT_TRUE(buckets_.NeedsForceFlush());
  // The sum starts at 320000. Cutting buffer 1 leaves 120000, still over 100000, so buffer 3 goes
  // too and 60000 remain. The result is the bytes cut: 200000 + 60000.
  EXPECT_EQ(buckets_.CheckAndForceFlush(), 260000);
  EXPECT_THAT(log_, ElementsAre(1, 3));
  EXPECT_EQ(buckets_.bucketedBytes(), 60000);
  EXPECT_FALSE(buckets_.NeedsForceFlush());
}

TEST_F(SizeBucketsTest, AForcedFlushEndsWhenARoundCutsNothing) {
  // Nothing of it can be cut now; asking again at once would never end.
  struct Stuck : FakeBuffer {
    using FakeBuffer::FakeBuffer;
    int32_t FlushNonBlocking() override {
      log_.push_back(name_);
      return 0;
    }
  };
  auto stuck = std::make_shared<Stuck>(buckets_, 9, log_);
  stuck->Add(150000);
  EXPECT_EQ(buckets_.CheckAndForceFlush(), 0);
  EXPECT_THAT(log_, ElementsAre(9));
  // The size lowered for the round is put back when nothing was cut, so the buffer stays in its
  // bucket for a later round.
  EXPECT_EQ(buckets_.bucketedBytes(), 150000);
  EXPECT_EQ(stuck->sizeBucket(), 19);
}

// A pass marks the buffers it finds and flushes those marked by the pass before. The first marks
// a, the second flushes a and marks b, the third flushes b. The result counts buffers, not bytes.
TEST_F(SizeBucketsTest, ABufferIsFlushedByTheSecondIdlePassThatFindsItWaiting) {
  auto a = Buffer(100);
  EXPECT_EQ(buckets_.FlushIdleBuffers(), 0u);
  auto b = Buffer(100);
  EXPECT_EQ(buckets_.FlushIdleBuffers(), 1u);
  EXPECT_THAT(log_, ElementsAre(0));
  EXPECT_EQ(buckets_.FlushIdleBuffers(), 1u);
  EXPECT_THAT(log_, ElementsAre(0, 1));
  EXPECT_EQ(buckets_.bucketedBytes(), 0);
}

TEST_F(SizeBucketsTest, ABufferClosedByOthersDuringItsFlushLivesUntilTheFlushEnds) {
  auto a = Buffer(150000);
  std::weak_ptr<FakeBuffer> watch = a;
  a->on_flush_ = [&] {
    buffers_.clear();  // Its topic entry lets go of it meanwhile.
    EXPECT_FALSE(watch.expired());
  };
  // Leaves buffers_ as the test's last owner, and the hook clears that during the flush. From then
  // on CheckAndForceFlush must hold the buffer itself, as FlushNonBlocking still uses its members
  // after the hook.
  a.reset();
  EXPECT_EQ(buckets_.CheckAndForceFlush(), 150000);
  EXPECT_TRUE(watch.expired());
}

TEST(SizeBucketsRace, SendersMovingWithinTheirBucketsLoseNothingToAForcedFlush) {
  // Senders add to their own buffers, mostly without the lock, while forced rounds lower and
  // raise the fullest buffer's pending size under it.
  struct Stuck : BucketedSendBuffer {
    bool FlushAllowedNow() const override { return true; }
    int32_t FlushNonBlocking() override { return 0; }
  };
  constexpr int kSenders = 4;
  constexpr int kRecords = 20000;
  constexpr int32_t kRecord = 150;
  // With a threshold of 1, any pending record is enough to make a round try a buffer. The flush
  // cuts nothing, so the totals must come out exact.
  SendBufferSizeBuckets buckets(1);
  std::vector<std::shared_ptr<Stuck>> buffers;
  for (int i = 0; i < kSenders; ++i) buffers.push_back(std::make_shared<Stuck>());
  std::atomic<int> sending = kSenders;
  std::vector<std::thread> senders;
  for (const std::shared_ptr<Stuck>& buffer : buffers) {
    senders.emplace_back([&, buffer] {
      // The 874th record brings a buffer to 131100 bytes and into bucket 19; the remaining 19126
      // move no bucket, which is the case that races with the rounds.
      for (int r = 0; r < kRecords; ++r) buckets.AddSizeAndAdjustBucket(*buffer, kRecord);
      --sending;
    });
  }
  int rounds = 0;
  // Makes at least one round even if the senders end before the loop starts.
  while (sending.load() > 0 || rounds == 0) {
    buckets.CheckAndForceFlush();
    ++rounds;
  }
  for (std::thread& sender : senders) sender.join();
  for (const std::shared_ptr<Stuck>& buffer : buffers) {
    // Each buffer must hold 20000 * 150 = 3000000 bytes; a lost update on either side would show
    // as a difference here or in the sum of 12000000.
    EXPECT_EQ(buffer->flushPendingSize(), kRecords * kRecord);
    EXPECT_EQ(buffer->sizeBucket(), SendBufferSizeBuckets::BucketOf(kRecords * kRecord));
  }
  EXPECT_EQ(buckets.bucketedBytes(), kSenders * kRecords * kRecord);
}

}  // namespace
}  // namespace vorn::fs
