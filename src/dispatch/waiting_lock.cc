#include "dispatch/waiting_lock.h"

#include <utility>

namespace vorn::fs {

void WaitingLock::lock(Where where) {
  AssertMayWait();
  WaitList::Guard guard = waiters_.Lock();
  if (std::exchange(held_, true)) {
    waiters_.Wait(std::move(guard), kNever, where);
  }
}

bool WaitingLock::try_lock() {
  const WaitList::Guard guard = waiters_.Lock();
  return !std::exchange(held_, true);
}

// The lock passes straight to the oldest waiter, so no newcomer can slip in.
void WaitingLock::unlock() {
  WaitList::Guard guard = waiters_.Lock();
  held_ = !waiters_.empty();
  waiters_.WakeOne(std::move(guard));
}

}  // namespace vorn::fs
