#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "base/clock.h"
#include "dispatch/wait_list.h"

namespace vorn::fs {

class Fiber;

// Lets the calling thread, before it blocks in a wait, watch for the wake-up for up to `pauses`
// pauses of the processor (0, the default, blocks at once). A wake-up that comes while it watches
// costs neither side a system call nor the thread a trip through the scheduler. For threads whose
// waits are mostly short, such as the pool workers that wait for one reply of their operation.
void SetThreadWaitWatch(unsigned pauses);

// The pauses for which the calling thread's next wait watches.
unsigned ThreadWaitWatch();

// How long a thread that waits for the reply of a small request watches for it before it sleeps,
// in pauses of the processor (about 50 microseconds): most such replies come within that, and one
// that finds its caller awake costs no thread wake-up.
inline constexpr unsigned kReplyWatchPauses = 2000;

// Watches for at least `pauses` in the calling thread's waits while it lives, and then gives the
// thread back the watch it had: for a call that waits once or twice for a reply, on a thread that
// may be anyone's. A scope whose watch ended before its wake-up came makes the thread's next
// kScopesWithoutWatch scopes watch no longer than it did: on a busy machine the thread that would
// wake this one may be waiting for the very core that watches. A scope within another leaves the
// watch as the outer one set it and counts as no scope of its own; so does a scope on a fiber,
// which never watches.
class ScopedWaitWatch {
 public:
  static constexpr unsigned kScopesWithoutWatch = 16;

  explicit ScopedWaitWatch(unsigned pauses);
  ~ScopedWaitWatch();
  ScopedWaitWatch(const ScopedWaitWatch&) = delete;
  ScopedWaitWatch& operator=(const ScopedWaitWatch&) = delete;

 private:
  const unsigned before_;
  const bool outermost_;
};

// Work that the calling thread does at its first wait while the scope lives, before it watches or
// sleeps: for a call that can do part of its own work while the reply it waits for travels. The
// work runs on this thread, only if that wait's wake-up has not come yet, and must not wait; a
// later wait never runs it. A wait for something that has already come blocks nothing and counts
// as none, so the work may run at any later wait of the call, after whatever the call did
// meanwhile. A scope made on a fiber, or while another's work waits to run, has none of its own.
class ScopedWaitWork {
 public:
  explicit ScopedWaitWork(std::function<void()> work);
  ~ScopedWaitWork();
  ScopedWaitWork(const ScopedWaitWork&) = delete;
  ScopedWaitWork& operator=(const ScopedWaitWork&) = delete;

  // Whether a wait ran the work.
  bool ran() const { return ran_; }

  // At a wait of the calling thread: runs its work if it has any and `run`, and forgets it.
  static void AtWait(bool run);

 private:
  std::function<void()> work_;
  bool ran_ = false;
};

// One wait of the thread or fiber that makes it: the only place where the two differ.
class Waiter {
 public:
  Waiter();

  // True once Wake has been called, false at the deadline. May be called again after that.
  bool Wait(MonoTime deadline, Where where);

  // Any thread, at most once. The waiter may be destroyed before this returns.
  void Wake();

 private:
  enum State : uint32_t { kAwake, kAsleep, kWoken };

  bool FallAsleep();
  void WatchBeforeSleep() const;
  bool Rouse();
  bool woken() const { return state_.load() == kWoken; }
  void ParkFiber(MonoTime deadline);
  void BlockThread(MonoTime deadline);

  Fiber* const fiber_;                   // Null for a thread.
  std::atomic<uint32_t> state_{kAwake};  // A thread sleeps on this word.
};

}  // namespace vorn::fs
