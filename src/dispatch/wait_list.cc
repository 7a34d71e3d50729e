/*
 * Keeps waiters in a doubly linked list of entries that live on the waiters' own stacks. A wait
 * appends its entry under the lock, releases the lock and sleeps; a waker unlinks entries under
 * the lock and wakes them after the release. The listed flag, guarded by the same lock, settles
 * who has an entry when a deadline and a wake-up meet.
 */
#include "dispatch/wait_list.h"

#include <utility>

#include "base/check.h"
#include "dispatch/fiber.h"
#include "dispatch/global_dispatch.h"
#include "dispatch/mutex.h"
#include "dispatch/waiter.h"

namespace vorn::fs {

// Lives on the waiter's stack.
struct WaitList::Entry {
  Waiter waiter;
  Entry* previous = nullptr;
  Entry* next = nullptr;
  bool listed = false;
};

// Whoever made the awaited change may still be about to release the lock.
WaitList::~WaitList() { const Guard guard(mutex_); }

bool WaitList::Wait(Guard guard, MonoTime deadline, Where where) {
  Entry entry;
  Append(&entry);
  guard.unlock();
  AssertMayWait();

  if (entry.waiter.Wait(deadline, where)) {
    return true;
  }
  // An entry still listed at the deadline must come off here, since this stack frame is about to
  // end and no waker may find it afterwards.
  if (Withdraw(&entry)) {
    return false;
  }
  // A waker has taken the entry off the list and is about to use it.
  return entry.waiter.Wait(kNever, where);
}

void WaitList::WakeOne(Guard guard) {
  Entry* entry = first_;
  if (entry != nullptr) {
    Remove(entry);
    guard.unlock();
    entry->waiter.Wake();
  }
}

void WaitList::WakeAll(Guard guard) {
  Entry* chain = std::exchange(first_, nullptr);
  last_ = nullptr;
  for (Entry* entry = chain; entry != nullptr; entry = entry->next) {
    entry->listed = false;
  }
  guard.unlock();

  while (chain != nullptr) {
    // Steps to the next entry before the wake-up: the woken waiter may return at once, and its
    // entry is then gone.
    std::exchange(chain, chain->next)->waiter.Wake();
  }
}

void WaitList::Append(Entry* entry) {
  entry->listed = true;
  entry->previous = last_;
  (last_ != nullptr ? last_->next : first_) = entry;
  last_ = entry;
}

void WaitList::Remove(Entry* entry) {
  entry->listed = false;
  (entry->previous != nullptr ? entry->previous->next : first_) = entry->next;
  (entry->next != nullptr ? entry->next->previous : last_) = entry->previous;
}

bool WaitList::Withdraw(Entry* entry) {
  const Guard guard(mutex_);
  if (!entry->listed) {
    return false;
  }
  Remove(entry);
  return true;
}

void AssertMayWait() {
  VORN_DCHECK(!Mutex::AnyHeld());
  VORN_DCHECK(Fiber::Current() != nullptr || !IsRpcQueue(GlobalDispatch::MyCpuQid()));
}

}  // namespace vorn::fs
