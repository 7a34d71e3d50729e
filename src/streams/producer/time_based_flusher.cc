#include "streams/producer/time_based_flusher.h"

#include "base/clock.h"
#include "base/trace.h"
#include "streams/producer/size_buckets.h"

namespace vorn::fs {

TimeBasedFlusher::TimeBasedFlusher(SendBufferSizeBuckets& buckets, int64_t buffer_max_time_ms)
    : buckets_(buckets), periodMs_(buffer_max_time_ms / 2) {}

TimeBasedFlusher::~TimeBasedFlusher() { Stop(); }

Status TimeBasedFlusher::Start() {
  if (started()) return Status::Ok();
  const std::lock_guard lock(startLock_);
  if (started()) return Status::Ok();
  {
    const MutexLock flags(flusherLock_);
    if (shuttingDown_) return Status::Ok();
  }
  VORN_TRY(flusherThread_.Start("StreamsFlusher", [this] { Run(); }));
  flusherStarted_.store(true, std::memory_order_release);
  return Status::Ok();
}

void TimeBasedFlusher::Stop() {
  {
    const MutexLock flags(flusherLock_);
    shuttingDown_ = true;
    flusherCond_.NotifyAll();
  }
  const std::lock_guard lock(startLock_);
  flusherThread_.Join();
}

void TimeBasedFlusher::ActivateTimeBasedFlusher() {
  const MutexLock lock(flusherLock_);
  flusherActive_ = true;
  // Only a thread asleep for want of work needs waking; one that waits for its next pass would
  // only go back to sleep, and this is on the road of every send that finds the pool empty.
  if (flusherIdle_) flusherCond_.NotifyAll();
}

void TimeBasedFlusher::DeActivateTimeBasedFlusher() {
  const MutexLock lock(flusherLock_);
  flusherActive_ = false;
}

void TimeBasedFlusher::PokeIdleThreadForForceFlush() {
  const MutexLock lock(flusherLock_);
  forceFlushRequested_ = true;
  flusherCond_.NotifyAll();
}

void TimeBasedFlusher::TimeBasedFlusherWaitForWork(MutexLock& lock) {
  flusherIdle_ = true;
  flusherCond_.Wait(lock, [this] { return flusherActive_ || shuttingDown_; });
  flusherIdle_ = false;
}

void TimeBasedFlusher::Run() {
  int64_t lastIdleFlush = Clock::NowMs();
  for (;;) {
    // A pass is due once a whole period has gone by; under a clock that stands still, a deadline
    // just reached must not leave the thread spinning.
    if (Clock::NowMs() - lastIdleFlush >= periodMs_) {
      buckets_.FlushIdleBuffers();
      lastIdleFlush = Clock::NowMs();
    }
    {
      MutexLock lock(flusherLock_);
      TimeBasedFlusherWaitForWork(lock);
      const MonoTime deadline = MonoTime(Millis(lastIdleFlush + periodMs_));
      flusherCond_.WaitUntil(lock, deadline,
                             [this] { return forceFlushRequested_ || shuttingDown_; });
      forceFlushRequested_ = false;
      if (shuttingDown_) break;
    }
    buckets_.CheckAndForceFlush();
  }
  VORN_DEBUG(StreamsClient, "TimeBasedFlusher: exiting");
}

}  // namespace vorn::fs
