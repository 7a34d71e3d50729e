#pragma once

#include <atomic>

#include "base/clock.h"
#include "dispatch/wait_list.h"

namespace vorn::fs {

// Something that happens once, for any number of threads and fibers to wait for. Whoever has seen
// it set may destroy it, even while Set has not returned.
class Event {
 public:
  // Any thread; never waits.
  void Set();

  // Makes the event usable again.
  void Reset();

  bool IsSet() const { return set_.load(std::memory_order_acquire); }

  void Wait(Where where = Where::current()) const { WaitUntil(kNever, where); }

  // These return false when the time ran out first.
  bool WaitUntil(MonoTime deadline, Where where = Where::current()) const;
  bool WaitFor(Duration limit, Where where = Where::current()) const {
    return WaitUntil(Clock::After(limit), where);
  }

 private:
  std::atomic<bool> set_ = false;  // Written under the lock of waiters_.
  mutable WaitList waiters_;
};

}  // namespace vorn::fs
