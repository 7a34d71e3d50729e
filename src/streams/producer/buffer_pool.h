#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/status.h"

namespace vorn::fs {

class BufferPool;

// Bytes of a producer's pool held for a record, or for all records of a batch. Empty: no pool and
// no bytes. Moved, never copied, so that the bytes go back exactly once.
struct BufferPoolClaim {
  BufferPool* pool_ = nullptr;
  uint32_t bytes_ = 0;

  bool empty() const { return pool_ == nullptr; }
};

// What the pool switches on and off: the producer's time-based flusher, active exactly while the
// pool holds claims. Called with the pool's lock held, which comes before the flusher's own.
class PoolFlusherSwitch {
 public:
  virtual ~PoolFlusherSwitch() = default;
  virtual void ActivateTimeBasedFlusher() = 0;
  virtual void DeActivateTimeBasedFlusher() = 0;
};

// The producer's "buffer.memory": every record it accepts holds bytes of the pool from its send
// until the job that wrote its batch is done with it. Claimers that find it full wait in arrival
// order, or fail at once with ENOMEM when they will not wait. Thread-safe; sized once, before the
// first claim.
class BufferPool {
 public:
  static constexpr uint32_t kMinSize = 10240;
  static constexpr uint32_t kMaxSize = 0x7fffffff;  // Byte counts stay within 31 bits.

  BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  void SetProducer(PoolFlusherSwitch* producer);
  // At least kMinSize and at most kMaxSize; derives the force-flush threshold and the largest
  // grant from it.
  void SetMaxPoolSz(uint64_t size);

  // Claims up to the largest grant for a record of `size` bytes: at once when nobody waits and the
  // bytes fit, else behind every earlier waiter when `block`, without a time limit. ENOMEM, nothing
  // claimed, when it would have to wait and `block` is false.
  Status GetClaimForRecord(uint32_t size, BufferPoolClaim* claim, bool block);
  // Grants exactly `bytes` when they fit now, past any waiters.
  bool TryGrant(uint32_t bytes, BufferPoolClaim* claim, bool lock_held = false);
  // Gives the bytes back to the claim's own pool and serves the waiters that then fit, in order.
  // The claim is empty afterwards, also when it was empty before.
  static void ReleaseClaim(BufferPoolClaim* claim);
  // Moves a record's bytes into its batch's claim. The batch is guarded by its send buffer.
  static void TransferRecordClaimToBatch(BufferPoolClaim* record, BufferPoolClaim* batch);

  int64_t BytesUsed() const { return bytes_used_.load(); }
  uint32_t maxSz() const { return max_sz_; }
  uint32_t maxGrantSz() const { return max_grant_sz_; }
  uint32_t forceFlushThreshSz() const { return force_flush_thresh_sz_; }
  // Claimers waiting for room now.
  int WaitingClaimers() const { return waiting_.load(); }

 private:
  struct Waiter;

  void Release(BufferPoolClaim* claim);
  void Grant(uint32_t bytes, BufferPoolClaim* claim, bool lock_held);
  bool Fits(uint32_t bytes) const { return bytes_used_.load() + bytes <= max_sz_; }
  void WakeWaiters();  // Under pool_lock_.

  uint32_t max_sz_ = 0;
  // Signed and wide: racing claimers on the fast path may pass the size by one grant each.
  std::atomic<int64_t> bytes_used_ = 0;
  uint32_t max_grant_sz_ = 0;
  uint32_t force_flush_thresh_sz_ = 0;
  std::atomic<int> waiting_ = 0;
  Waiter* head_ = nullptr;  // First come, first served.
  Waiter* tail_ = nullptr;
  PoolFlusherSwitch* producer_ = nullptr;
  std::mutex pool_lock_;
};

}  // namespace vorn::fs
