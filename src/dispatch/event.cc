/*
 * Changes the flag and wakes waiters under the wait list's lock.
 */
#include "dispatch/event.h"

#include <utility>

namespace vorn::fs {

void Event::Set() {
  WaitList::Guard guard = waiters_.Lock();
  set_.store(true, std::memory_order_release);
  waiters_.WakeAll(std::move(guard));
}

void Event::Reset() {
  const WaitList::Guard guard = waiters_.Lock();
  set_.store(false, std::memory_order_relaxed);
}

bool Event::WaitUntil(MonoTime deadline, Where where) const {
  AssertMayWait();
  WaitList::Guard guard = waiters_.Lock();
  // Checked under the lock, so no Set can fall between the check and the wait.
  return IsSet() || waiters_.Wait(std::move(guard), deadline, where);
}

}  // namespace vorn::fs
