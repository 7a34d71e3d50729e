/*
 * Accounts for a producer's memory as one atomic byte count that claims raise and releases lower.
 * A claim that fits while nobody waits skips the lock, unless it starts the flusher. Others queue
 * stack-held waiters under `pool_lock_`. A release fills their claims itself before waking them,
 * so a woken claimer need not compete for the bytes.
 */
#include "streams/producer/buffer_pool.h"

#include <algorithm>
#include <condition_variable>

#include "base/trace.h"

namespace vorn::fs {

// Lives on the blocked claimer's stack until its claim is filled.
struct BufferPool::Waiter {
  uint32_t bytes = 0;
  BufferPoolClaim* claim = nullptr;
  std::condition_variable cond;
  Waiter* next = nullptr;
};

BufferPool::BufferPool() { VORN_DEBUG(StreamsClient, "BufferPool: initialized"); }

void BufferPool::SetProducer(PoolFlusherSwitch* producer) {
  producer_ = producer;
  VORN_DEBUG(StreamsClient, "SetProducer: %lu", reinterpret_cast<unsigned long>(producer));
}

void BufferPool::SetMaxPoolSz(uint64_t size) {
  max_sz_ = static_cast<uint32_t>(std::clamp<uint64_t>(size, kMinSize, kMaxSize));
  force_flush_thresh_sz_ = static_cast<uint32_t>(static_cast<double>(max_sz_) * 0.7);
  // A size of 100000 gives a threshold of 70000 and grants of at most 29000, so a record of 50000
  // bytes holds only 29000.
  max_grant_sz_ = max_sz_ - 1000 - force_flush_thresh_sz_;
  VORN_DEBUG(
      StreamsClient, "SetMaxPoolSz: bufferpool maxSz %lu forceFlushThreshSz %lu maxGrantSz %lu",
      static_cast<unsigned long>(max_sz_), static_cast<unsigned long>(force_flush_thresh_sz_),
      static_cast<unsigned long>(max_grant_sz_));
}

void BufferPool::Grant(uint32_t bytes, BufferPoolClaim* claim, bool lock_held) {
  if (bytes_used_.fetch_add(bytes) == 0 && producer_ != nullptr) {
    // `pool_lock_` is not recursive: a caller that holds it must say so, or this would deadlock.
    if (lock_held) {
      producer_->ActivateTimeBasedFlusher();
    } else {
      const std::lock_guard lock(pool_lock_);
      producer_->ActivateTimeBasedFlusher();
    }
  }
  *claim = {.pool_ = this, .bytes_ = bytes};
}

Status BufferPool::GetClaimForRecord(uint32_t size, BufferPoolClaim* claim, bool block) {
  const uint32_t grant = std::min(size, max_grant_sz_);
  if (waiting_.load() == 0 && Fits(grant)) {
    Grant(grant, claim, false);
    return Status::Ok();
  }
  std::unique_lock lock(pool_lock_);
  // Checked again under the lock, since a release may have freed bytes before this claimer could
  // queue.
  if (head_ == nullptr && Fits(grant)) {
    Grant(grant, claim, true);
    return Status::Ok();
  }
  if (!block) return Status(ENOMEM);
  *claim = {};
  Waiter waiter{.bytes = grant, .claim = claim};
  (tail_ != nullptr ? tail_->next : head_) = &waiter;
  tail_ = &waiter;
  waiting_.fetch_add(1);
  // Only a grant sets `pool_`, which was cleared above, so a spurious wake-up goes back to
  // waiting.
  waiter.cond.wait(lock, [&] { return claim->pool_ != nullptr; });
  return Status::Ok();
}

bool BufferPool::TryGrant(uint32_t bytes, BufferPoolClaim* claim, bool lock_held) {
  if (!Fits(bytes)) return false;
  Grant(bytes, claim, lock_held);
  return true;
}

void BufferPool::ReleaseClaim(BufferPoolClaim* claim) {
  VORN_DEBUG(StreamsClient, "ReleaseBatchClaim: size %lu",
             static_cast<unsigned long>(claim->bytes_));
  if (claim->pool_ != nullptr && claim->bytes_ > 0) claim->pool_->Release(claim);
  *claim = {};
}

void BufferPool::Release(BufferPoolClaim* claim) {
  const std::lock_guard lock(pool_lock_);
  // `fetch_sub` returns the count before, so equality means the pool is now empty. Switching off
  // precedes serving waiters, whose first grant switches the flusher on again.
  if (bytes_used_.fetch_sub(claim->bytes_) == claim->bytes_ && producer_ != nullptr) {
    producer_->DeActivateTimeBasedFlusher();
  }
  WakeWaiters();
}

void BufferPool::WakeWaiters() {
  // Stops at the first waiter that does not fit, even if a smaller one behind it would, which
  // keeps arrival order.
  while (head_ != nullptr && Fits(head_->bytes)) {
    Waiter* served = head_;
    head_ = served->next;
    if (head_ == nullptr) tail_ = nullptr;
    waiting_.fetch_sub(1);
    Grant(served->bytes, served->claim, true);
    // `served` is still alive here: its thread needs the lock held by this one to leave its wait.
    served->cond.notify_one();
  }
}

void BufferPool::TransferRecordClaimToBatch(BufferPoolClaim* record, BufferPoolClaim* batch) {
  if (batch->pool_ == nullptr) batch->pool_ = record->pool_;
  VORN_DEBUG(StreamsClient, "TransferRecordClaimToBatch: transfering %lu to batch %lu",
             static_cast<unsigned long>(record->bytes_), static_cast<unsigned long>(batch->bytes_));
  // `bytes_used_` stays as it is, since the bytes only change holder.
  batch->bytes_ += record->bytes_;
  *record = {};
}

}  // namespace vorn::fs
