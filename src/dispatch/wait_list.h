#pragma once

#include <mutex>
#include <source_location>

#include "base/clock.h"

namespace vorn::fs {

// The place of a wait, shown in the report of running operations. A function that waits on behalf
// of its caller takes `Where where = Where::current()` and passes it on.
using Where = std::source_location;

// The threads and fibers that wait for one thing, oldest first, and the lock that guards both the
// list and that thing. Every waiting primitive is built on it.
//
// Each call below takes the lock over and releases it. Nobody touches the list after the release
// that wakes a waiter, so that waiter may destroy it.
class WaitList {
 public:
  using Guard = std::unique_lock<std::mutex>;

  WaitList() = default;
  ~WaitList();

  Guard Lock() { return Guard(mutex_); }

  // Requires the lock.
  bool empty() const { return first_ == nullptr; }

  // Parks the calling fiber, or blocks the calling thread, until it is woken (true) or the clock
  // reaches `deadline` (false). There are no spurious wake-ups.
  bool Wait(Guard guard, MonoTime deadline, Where where);

  void WakeOne(Guard guard);
  void WakeAll(Guard guard);

 private:
  struct Entry;

  void Append(Entry* entry);
  void Remove(Entry* entry);
  bool Withdraw(Entry* entry);

  std::mutex mutex_;
  Entry* first_ = nullptr;  // Guarded by mutex_.
  Entry* last_ = nullptr;   // Guarded by mutex_.
};

// Asserts, in debug builds, that the caller holds no Mutex and is not an RPC thread on its own
// stack. Called before anything that may wait, also when it turns out not to.
void AssertMayWait();

}  // namespace vorn::fs
