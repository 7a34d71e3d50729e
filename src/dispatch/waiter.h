#pragma once

#include <atomic>
#include <cstdint>

#include "base/clock.h"
#include "dispatch/wait_list.h"

namespace vorn::fs {

class Fiber;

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
  bool Rouse();
  bool woken() const { return state_.load() == kWoken; }
  void ParkFiber(MonoTime deadline);
  void BlockThread(MonoTime deadline);

  Fiber* const fiber_;                   // Null for a thread.
  std::atomic<uint32_t> state_{kAwake};  // A thread sleeps on this word.
};

}  // namespace vorn::fs
