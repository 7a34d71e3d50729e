/*
 * Tracks how many bytes of waiting records the send buffers hold and picks which ones to flush, by
 * size or by idleness. Size changes come in through AddSizeAndAdjustBucket, which either swaps the
 * buffer's packed word alone or takes the lock to relink it as well; both ways keep the shared sum
 * in step. CheckAndForceFlush and FlushIdleBuffers read the lists under the lock, take an owner of
 * each buffer they choose and call into it only after unlocking.
 */
#include "streams/producer/size_buckets.h"

#include <bit>
#include <vector>

#include "base/trace.h"

namespace vorn::fs {

// The bit width of whole KiB gives the doubling buckets: 5000 / 1024 is 4, so bucket 3. Above
// that, 20000 / 8192 + 3 gives bucket 5. Zero and negative sizes also give 0, so callers test
// eligibility separately.
int SendBufferSizeBuckets::BucketOf(int32_t pending) {
  if (pending <= 1023) return 0;
  if (pending <= 8191) return std::bit_width(static_cast<uint32_t>(pending / 1024));
  if (pending <= 131071) return pending / 8192 + 3;
  return kBuckets - 1;
}

void SendBufferSizeBuckets::AddSendBufferToSizeBucket(BucketedSendBuffer& buffer, int bucket) {
  BucketedSendBuffer*& head = sizeBuckets_[static_cast<size_t>(bucket)];
  buffer.bucketPrev_ = nullptr;
  buffer.bucketNext_ = head;
  if (head != nullptr) head->bucketPrev_ = &buffer;
  head = &buffer;
}

// The bucket must be the one the buffer stands in: without a predecessor the buffer is taken for
// that list's head, and a wrong number would overwrite another list.
void SendBufferSizeBuckets::RemoveSendBufferFromSizeBucket(BucketedSendBuffer& buffer, int bucket) {
  if (buffer.bucketPrev_ != nullptr) {
    buffer.bucketPrev_->bucketNext_ = buffer.bucketNext_;
  } else {
    sizeBuckets_[static_cast<size_t>(bucket)] = buffer.bucketNext_;
  }
  if (buffer.bucketNext_ != nullptr) buffer.bucketNext_->bucketPrev_ = buffer.bucketPrev_;
  buffer.bucketPrev_ = buffer.bucketNext_ = nullptr;
}

void SendBufferSizeBuckets::MoveSendBufferBucket(BucketedSendBuffer& buffer, int from, int to) {
  if (from == to) return;
  if (from >= 0) RemoveSendBufferFromSizeBucket(buffer, from);
  if (to >= 0) AddSendBufferToSizeBucket(buffer, to);
}

void SendBufferSizeBuckets::AddSizeAndAdjustBucketLocked(BucketedSendBuffer& buffer,
                                                         int32_t delta) {
  // A sender may change the pending size within its bucket meanwhile: the word is set as a whole.
  uint64_t placement = buffer.placement_.load();
  int32_t pending = 0;
  int32_t bucket = -1;
  int32_t was = -1;
  do {
    was = BucketedSendBuffer::BucketIn(placement);
    pending = BucketedSendBuffer::PendingOf(placement) + delta;
    bucket = buffer.IsElligibleForFlush(pending) ? BucketOf(pending) : -1;
  } while (!buffer.placement_.compare_exchange_weak(
      placement, BucketedSendBuffer::Placement(pending, bucket)));
  // After a successful exchange, placement still holds the replaced word. Only bucketed bytes are
  // in the sum, so a buffer that was in no bucket adds its whole pending size, not just delta.
  const int32_t before = was >= 0 ? BucketedSendBuffer::PendingOf(placement) : 0;
  bucketedBytes_ += (bucket >= 0 ? pending : 0) - before;
  MoveSendBufferBucket(buffer, was, bucket);
}

bool SendBufferSizeBuckets::AddSizeAndAdjustBucket(BucketedSendBuffer& buffer, int32_t delta) {
  // Within its bucket, which most records keep the buffer in, the buffer moves on its own.
  uint64_t placement = buffer.placement_.load();
  const int32_t bucket = BucketedSendBuffer::BucketIn(placement);
  const int32_t pending = BucketedSendBuffer::PendingOf(placement) + delta;
  // A buffer in no bucket must take the lock, since its earlier bytes are not in the sum and it
  // has to be linked. A lost exchange also falls through, and the locked path reads the word
  // afresh.
  if (bucket >= 0 && BucketOf(pending) == bucket && buffer.IsElligibleForFlush(pending) &&
      buffer.placement_.compare_exchange_strong(placement,
                                                BucketedSendBuffer::Placement(pending, bucket))) {
    return bucketedBytes_.fetch_add(delta) + delta >= forceFlushThreshSz_;
  }
  const std::lock_guard lock(sizeBucketLock_);
  AddSizeAndAdjustBucketLocked(buffer, delta);
  return bucketedBytes_.load() >= forceFlushThreshSz_;
}

std::shared_ptr<BucketedSendBuffer> SendBufferSizeBuckets::Fullest() {
  for (int b = kBuckets - 1; b >= 0; --b) {
    for (BucketedSendBuffer* buffer = sizeBuckets_[static_cast<size_t>(b)]; buffer != nullptr;
         buffer = buffer->bucketNext_) {
      // A buffer whose last owner has let go can still be linked here; it yields no owner, so the
      // search moves on.
      if (std::shared_ptr<BucketedSendBuffer> owner = buffer->weak_from_this().lock()) return owner;
    }
  }
  return nullptr;
}

int64_t SendBufferSizeBuckets::CheckAndForceFlush() {
  VORN_DEBUG(StreamsClient, "CheckAndForceFlush: begin");
  int64_t flushed = 0;
  std::unique_lock lock(sizeBucketLock_);
  while (bucketedBytes_.load() >= forceFlushThreshSz_) {
    const std::shared_ptr<BucketedSendBuffer> buffer = Fullest();
    if (buffer == nullptr) break;
    // The size may go negative for a while: 100000 becomes -31072, which takes the buffer out of
    // the buckets and lowers the sum by 100000. Line by line, the same step is added back after
    // the flush, whatever the flush took.
    AddSizeAndAdjustBucketLocked(*buffer, -kForceFlushStep);
    lock.unlock();
    const int32_t taken = buffer->FlushNonBlocking();
    lock.lock();
    AddSizeAndAdjustBucketLocked(*buffer, kForceFlushStep);
    flushed += taken;
    if (taken == 0) break;  // Nothing more can be cut now.
  }
  lock.unlock();
  VORN_DEBUG(StreamsClient, "CheckAndForceFlush: done, flushed %lu bytes",
             static_cast<unsigned long>(flushed));
  return flushed;
}

size_t SendBufferSizeBuckets::FlushIdleBuffers() {
  std::vector<std::shared_ptr<BucketedSendBuffer>> idle;
  {
    const std::lock_guard lock(sizeBucketLock_);
    for (BucketedSendBuffer* head : sizeBuckets_) {
      for (BucketedSendBuffer* buffer = head; buffer != nullptr; buffer = buffer->bucketNext_) {
        if (!buffer->idle_) {
          buffer->idle_ = true;
        } else if (std::shared_ptr<BucketedSendBuffer> owner = buffer->weak_from_this().lock()) {
          // Clearing the mark means the buffer must again be found waiting by two passes before
          // the next idle flush.
          buffer->idle_ = false;
          idle.push_back(std::move(owner));
        }
      }
    }
  }
  VORN_DEBUG(StreamsClient, "TimeBasedFlusher: got %lu send buffers to flush",
             static_cast<unsigned long>(idle.size()));
  for (const std::shared_ptr<BucketedSendBuffer>& buffer : idle) buffer->FlushNonBlocking();
  VORN_DEBUG(StreamsClient, "TimeBasedFlusher: done flushing %lu buffers",
             static_cast<unsigned long>(idle.size()));
  return idle.size();
}

}  // namespace vorn::fs
