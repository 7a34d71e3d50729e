#pragma once

#include "dispatch/wait_list.h"

namespace vorn::fs {

// A lock that may be held across waits, such as a request: contenders wait as for an Event, and get
// it in the order they came. Not recursive. Use it with std::lock_guard or std::unique_lock.
class WaitingLock {
 public:
  void lock(Where where = Where::current());
  bool try_lock();
  void unlock();

 private:
  bool held_ = false;  // Guarded by the lock of waiters_.
  WaitList waiters_;
};

}  // namespace vorn::fs
