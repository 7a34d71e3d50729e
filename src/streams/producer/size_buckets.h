#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vorn::fs {

// A send buffer as the size buckets see it. Its pending size and bucket form one word, which a
// change that keeps the buffer in its bucket sets without the buckets' lock; every other change,
// and the bucket lists, take the lock. A buffer leaves the buckets (its pending size brought to 0)
// before its last owner lets go of it; the buckets hold no owner, but take one across every call
// into the buffer.
class BucketedSendBuffer : public std::enable_shared_from_this<BucketedSendBuffer> {
 public:
  virtual ~BucketedSendBuffer() = default;

  // Whether a flush job may be cut now, whatever the pending size: parallel jobs are allowed for
  // it, or none of its jobs is in flight. Called under the buckets' lock or the buffer's own.
  virtual bool FlushAllowedNow() const = 0;
  // Queues at most one flush job without waiting; the bytes it took. Called without the buckets'
  // lock, which the buffer takes again to re-bucket itself.
  virtual int32_t FlushNonBlocking() = 0;

  // Whether the buffer stands in a bucket with `pending` bytes.
  bool IsElligibleForFlush(int32_t pending) const { return pending > 0 && FlushAllowedNow(); }
  // Bytes that no flush job has taken yet.
  int32_t flushPendingSize() const { return PendingOf(placement_.load()); }
  // -1 in none.
  int32_t sizeBucket() const { return BucketIn(placement_.load()); }

 private:
  friend class SendBufferSizeBuckets;

  static uint64_t Placement(int32_t pending, int32_t bucket) {
    return uint64_t{static_cast<uint32_t>(pending)} << 32 | static_cast<uint32_t>(bucket);
  }
  static int32_t PendingOf(uint64_t placement) { return static_cast<int32_t>(placement >> 32); }
  static int32_t BucketIn(uint64_t placement) { return static_cast<int32_t>(placement); }

  std::atomic<uint64_t> placement_ = Placement(0, -1);

 public:
  BucketedSendBuffer* bucketPrev_ = nullptr;
  BucketedSendBuffer* bucketNext_ = nullptr;
  // No flush job queued since the previous idle pass; cleared by each. Set by the idle pass under
  // the size-bucket lock, cleared by the buffer under its own.
  std::atomic<bool> idle_ = false;
};

// The size rule of a producer's send buffers: each one that may be flushed stands in one of 20
// buckets by its pending size, and when their sum reaches the pool's force-flush threshold the
// fullest are flushed first. Also the time rule's pass over them. Thread-safe; the lock is taken
// under a send buffer's own and released before any call into a buffer.
class SendBufferSizeBuckets {
 public:
  static constexpr int kBuckets = 20;
  // While its flush is queued, a buffer counts this much less, so that the next round takes
  // another.
  static constexpr int32_t kForceFlushStep = 131072;

  // Buckets 0 to 3 double up to 8 KiB, 4 to 18 are 8 KiB wide, 19 holds 128 KiB and more.
  static int BucketOf(int32_t pending);

  explicit SendBufferSizeBuckets(int32_t force_flush_threshold)
      : forceFlushThreshSz_(force_flush_threshold) {}

  // Adds `delta` to the buffer's pending size and re-buckets it; whether the sum has reached the
  // threshold. The lock is taken only when the buffer changes bucket, or may no longer be
  // flushed.
  bool AddSizeAndAdjustBucket(BucketedSendBuffer& buffer, int32_t delta);
  bool NeedsForceFlush() const { return bucketedBytes_.load() >= forceFlushThreshSz_; }
  // Flushes the fullest buffers until the sum falls below the threshold, or a round cuts nothing.
  // The bytes taken.
  int64_t CheckAndForceFlush();
  // Flushes every buffer that two passes in a row found waiting; how many were flushed.
  size_t FlushIdleBuffers();

  int32_t bucketedBytes() const { return bucketedBytes_.load(); }

 private:
  void AddSizeAndAdjustBucketLocked(BucketedSendBuffer& buffer, int32_t delta);
  void AddSendBufferToSizeBucket(BucketedSendBuffer& buffer, int bucket);
  void RemoveSendBufferFromSizeBucket(BucketedSendBuffer& buffer, int bucket);
  // From one bucket's list to another's; -1 for none.
  void MoveSendBufferBucket(BucketedSendBuffer& buffer, int from, int to);
  // An owner of the head of the highest non-empty bucket; null when all are empty.
  std::shared_ptr<BucketedSendBuffer> Fullest();

  const int32_t forceFlushThreshSz_;
  std::mutex sizeBucketLock_;
  std::array<BucketedSendBuffer*, kBuckets> sizeBuckets_{};
  std::atomic<int32_t> bucketedBytes_ = 0;  // The pending sizes of the bucketed buffers.
};

}  // namespace vorn::fs
