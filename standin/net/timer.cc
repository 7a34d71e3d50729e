/*
 * Keeps actions sorted by due time, and one thread sleeps until the earliest is due or an earlier
 * one arrives.
 */
#include "standin/net/timer.h"

namespace vorn::standin {

Timer::~Timer() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  // The join comes after this body, when `thread_` is destroyed first, so Run can take the mutex
  // and see the flag.
  changed_.notify_one();
}

void Timer::After(std::chrono::milliseconds delay, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  actions_.emplace(Clock::now() + delay, std::move(action));
  if (!thread_) thread_.emplace("standin-timer", [this] { Run(); });
  changed_.notify_one();
}

void Timer::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (actions_.empty()) {
      changed_.wait(lock);
    } else if (const auto due = actions_.begin()->first; due > Clock::now()) {
      changed_.wait_until(lock, due);
    } else {
      const auto entry = actions_.extract(actions_.begin());
      lock.unlock();
      entry.mapped()();
      lock.lock();
    }
  }
}

}  // namespace vorn::standin
