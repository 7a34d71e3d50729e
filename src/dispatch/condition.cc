/*
 * Waits by locking the wait list before the mutex is released, so no notification falls in
 * between.
 */
#include "dispatch/condition.h"

#include <utility>

namespace vorn::fs {

bool Condition::WaitUntil(MutexLock& lock, MonoTime deadline, Where where) {
  WaitList::Guard guard = waiters_.Lock();
  lock.unlock();
  const bool notified = waiters_.Wait(std::move(guard), deadline, where);
  lock.lock();
  return notified;
}

}  // namespace vorn::fs
