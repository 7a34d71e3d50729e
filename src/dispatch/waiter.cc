#include "dispatch/waiter.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "base/cpu_pause.h"
#include "dispatch/fiber.h"
#include "dispatch/global_dispatch.h"

namespace vorn::fs {
namespace {

thread_local unsigned t_watchPauses = 0;
thread_local bool t_watchMissed = false;        // A watch of the thread ended before its wake-up.
thread_local unsigned t_scopesToSkip = 0;       // Scopes that leave the watch as it is.
thread_local bool t_inScope = false;            // A ScopedWaitWatch of the thread lives.
thread_local ScopedWaitWork* t_work = nullptr;  // Work for the thread's next wait, not run yet.

// Returns for any reason, or none.
void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* limit) {
  const int saved_errno = errno;
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, limit);
  errno = saved_errno;
}

// Does not read the word, so it may be gone.
void FutexWake(std::atomic<uint32_t>* word) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1); }

timespec ToTimespec(Duration length) {
  const auto seconds = std::chrono::duration_cast<Seconds>(length);
  return {.tv_sec = seconds.count(), .tv_nsec = (length - seconds).count()};
}

}  // namespace

void SetThreadWaitWatch(unsigned pauses) { t_watchPauses = pauses; }

unsigned ThreadWaitWatch() { return t_watchPauses; }

// A fiber never watches, and its thread runs other fibers and the queue's own waits while it is
// parked, so a scope on a fiber leaves the thread's watch alone.
ScopedWaitWatch::ScopedWaitWatch(unsigned pauses)
    : before_(t_watchPauses), outermost_(!t_inScope && Fiber::Current() == nullptr) {
  if (!outermost_) return;
  t_inScope = true;
  t_watchMissed = false;
  if (t_scopesToSkip > 0) {
    --t_scopesToSkip;
    return;
  }
  t_watchPauses = std::max(before_, pauses);
}

ScopedWaitWatch::~ScopedWaitWatch() {
  if (!outermost_) return;
  t_inScope = false;
  if (t_watchMissed && t_watchPauses != before_) t_scopesToSkip = kScopesWithoutWatch;
  t_watchPauses = before_;
}

ScopedWaitWork::ScopedWaitWork(std::function<void()> work) : work_(std::move(work)) {
  if (t_work == nullptr && Fiber::Current() == nullptr) t_work = this;
}

ScopedWaitWork::~ScopedWaitWork() {
  if (t_work == this) t_work = nullptr;
}

void ScopedWaitWork::AtWait(bool run) {
  ScopedWaitWork* const work = std::exchange(t_work, nullptr);
  if (work == nullptr || !run) return;
  work->ran_ = true;
  work->work_();
}

Waiter::Waiter() : fiber_(Fiber::Current()) {}

void Waiter::WatchBeforeSleep() const {
  for (unsigned i = 0; i < t_watchPauses && !woken(); ++i) CpuPause();
  if (t_watchPauses != 0 && !woken()) t_watchMissed = true;
}

bool Waiter::Wait(MonoTime deadline, Where where) {
  if (fiber_ != nullptr) {
    fiber_->NoteWait(where);
    ParkFiber(deadline);
  } else {
    BlockThread(deadline);
  }
  return woken();
}

void Waiter::Wake() {
  Fiber* const fiber = fiber_;
  std::atomic<uint32_t>* const word = &state_;
  if (word->exchange(kWoken) != kAsleep) {
    return;
  }
  if (fiber != nullptr) {
    GlobalDispatch::ExecuteAt(fiber->queue(), [fiber] { fiber->Resume(); });
  } else {
    FutexWake(word);
  }
}

// False if the waiter has been woken.
bool Waiter::FallAsleep() {
  uint32_t state = kAwake;
  return state_.compare_exchange_strong(state, kAsleep) || state == kAsleep;
}

// Ends the sleep for the clock's sake. False if Wake came first.
bool Waiter::Rouse() {
  uint32_t state = kAsleep;
  return state_.compare_exchange_strong(state, kAwake);
}

// The resumption runs on this fiber's own thread, so it cannot come before the fiber has parked.
void Waiter::ParkFiber(MonoTime deadline) {
  if (!FallAsleep()) {
    return;
  }
  if (deadline == kNever) {
    fiber_->Park();
    return;
  }
  const TimerId timer = GlobalDispatch::AddTimedAt(deadline, [this] {
    if (Rouse()) {
      fiber_->Resume();
    }
  });
  fiber_->Park();
  GlobalDispatch::CancelTimed(timer);
}

void Waiter::BlockThread(MonoTime deadline) {
  ScopedWaitWork::AtWait(!woken());
  WatchBeforeSleep();
  if (deadline == kNever) {
    while (FallAsleep()) {
      FutexWait(&state_, kAsleep, nullptr);
    }
    return;
  }
  const ClockWatcher watcher([this] {
    if (Rouse()) {
      FutexWake(&state_);
    }
  });
  while (FallAsleep()) {
    const MonoTime now = Clock::Now();
    if (now >= deadline) {
      return;
    }
    const timespec limit = ToTimespec(deadline - now);
    FutexWait(&state_, kAsleep, &limit);
  }
}

}  // namespace vorn::fs
