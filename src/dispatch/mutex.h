#pragma once

#include <mutex>

namespace vorn::fs {

// A mutex for short critical sections. It must not be held across a wait: the fiber would park
// with it, and the next fiber of that queue to want it would stop the queue for good. Debug builds
// assert this at every wait. A lock that has to span a request is a WaitingLock.
class Mutex {
 public:
  void lock() {
    mutex_.lock();
    CountHeld(1);
  }

  bool try_lock() {
    const bool taken = mutex_.try_lock();
    CountHeld(taken ? 1 : 0);
    return taken;
  }

  void unlock() {
    CountHeld(-1);
    mutex_.unlock();
  }

  // Whether the calling thread holds any Mutex. Only debug builds know.
  static bool AnyHeld() { return held_ != 0; }

 private:
  static void CountHeld([[maybe_unused]] int change) {
#ifndef NDEBUG
    held_ += change;
#endif
  }

  static inline thread_local int held_ = 0;

  std::mutex mutex_;
};

using MutexLock = std::unique_lock<Mutex>;

}  // namespace vorn::fs
