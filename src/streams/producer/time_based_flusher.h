#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/status.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "dispatch/thread.h"
#include "streams/producer/buffer_pool.h"

namespace vorn::fs {

class SendBufferSizeBuckets;

// The time rule of a producer's send buffers: a thread that, while the pool holds claims, wakes
// every half "streams.buffer.max.time.ms", flushes the buffers that two passes in a row found
// waiting, and runs the size rule. A send buffer whose finished job leaves the pool at its
// threshold pokes it for the size rule at once. It sleeps without a time limit while the pool is
// empty, so an idle producer costs nothing. Its waits go by the library's clock.
//
// The pool switches it on and off under the pool's lock, which comes before flusherLock_.
class TimeBasedFlusher : public PoolFlusherSwitch {
 public:
  TimeBasedFlusher(SendBufferSizeBuckets& buckets, int64_t buffer_max_time_ms);
  ~TimeBasedFlusher() override;  // Stops.

  TimeBasedFlusher(const TimeBasedFlusher&) = delete;
  TimeBasedFlusher& operator=(const TimeBasedFlusher&) = delete;

  // Starts the thread unless it runs; a failure is retried by the next call.
  Status Start();
  bool started() const { return flusherStarted_.load(std::memory_order_acquire); }
  // Ends the thread and waits for it. No pass starts afterwards.
  void Stop();

  void ActivateTimeBasedFlusher() override;
  void DeActivateTimeBasedFlusher() override;
  void PokeIdleThreadForForceFlush();

  int64_t period_ms() const { return periodMs_; }

 private:
  void Run();
  // With flusherLock_ held: sleeps while the pool is empty.
  void TimeBasedFlusherWaitForWork(MutexLock& lock);

  SendBufferSizeBuckets& buckets_;
  const int64_t periodMs_;

  Mutex flusherLock_;
  Condition flusherCond_;
  bool flusherActive_ = false;        // Guarded by flusherLock_.
  bool flusherIdle_ = false;          // Guarded by flusherLock_: asleep until the pool has claims.
  bool forceFlushRequested_ = false;  // Guarded by flusherLock_.
  bool shuttingDown_ = false;         // Guarded by flusherLock_.
  std::atomic<bool> flusherStarted_ = false;
  Thread flusherThread_;  // Started and joined under startLock_.
  std::mutex startLock_;  // Held while the thread starts or is joined, which waits.
};

}  // namespace vorn::fs
