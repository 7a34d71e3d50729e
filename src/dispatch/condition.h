#pragma once

#include "base/clock.h"
#include "dispatch/mutex.h"
#include "dispatch/wait_list.h"

namespace vorn::fs {

// A condition variable for threads and fibers alike. A wait releases `lock`, which must be the
// only Mutex held, and has it again on return. Waiters are woken oldest first.
class Condition {
 public:
  // With or without the mutex; these never wait.
  void NotifyOne() { waiters_.WakeOne(waiters_.Lock()); }
  void NotifyAll() { waiters_.WakeAll(waiters_.Lock()); }

  void Wait(MutexLock& lock, Where where = Where::current()) { WaitUntil(lock, kNever, where); }

  // False when the time ran out before a notification.
  bool WaitUntil(MutexLock& lock, MonoTime deadline, Where where = Where::current());

  template <typename Predicate>
  void Wait(MutexLock& lock, Predicate holds, Where where = Where::current()) {
    WaitUntil(lock, kNever, holds, where);
  }

  // These return the predicate's last answer.
  template <typename Predicate>
  bool WaitUntil(MutexLock& lock, MonoTime deadline, Predicate holds,
                 Where where = Where::current()) {
    while (!holds()) {
      if (!WaitUntil(lock, deadline, where)) {
        return holds();
      }
    }
    return true;
  }

  template <typename Predicate>
  bool WaitFor(MutexLock& lock, Duration limit, Predicate holds, Where where = Where::current()) {
    return WaitUntil(lock, Clock::After(limit), holds, where);
  }

 private:
  WaitList waiters_;
};

}  // namespace vorn::fs
