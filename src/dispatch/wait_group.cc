/*
 * Counts under the wait list's own lock, which Wait hands on to the list, so a Done that reaches
 * zero cannot slip unseen between the check of the count and the listing of the waiter.
 */
#include "dispatch/wait_group.h"

#include <utility>

#include "base/check.h"

namespace vorn::fs {

void WaitGroup::Add(size_t count) {
  const WaitList::Guard guard = waiters_.Lock();
  pending_ += count;
}

void WaitGroup::Done() {
  WaitList::Guard guard = waiters_.Lock();
  VORN_DCHECK(pending_ > 0);
  if (--pending_ == 0) {
    waiters_.WakeAll(std::move(guard));
  }
}

size_t WaitGroup::pending() const {
  const WaitList::Guard guard = waiters_.Lock();
  return pending_;
}

void WaitGroup::Wait(Where where) const {
  AssertMayWait();
  WaitList::Guard guard = waiters_.Lock();
  if (pending_ > 0) {
    waiters_.Wait(std::move(guard), kNever, where);
  }
}

}  // namespace vorn::fs
