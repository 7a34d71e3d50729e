#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "standin/net/thread.h"

namespace vorn::standin {

// Runs actions later, in real time, on a thread that starts with the first one. Actions that are
// not yet due when the timer is destroyed never run.
class Timer {
 public:
  ~Timer();

  void After(std::chrono::milliseconds delay, std::function<void()> action);

 private:
  using Clock = std::chrono::steady_clock;

  void Run();

  std::mutex mutex_;  // Guards all that follows.
  std::condition_variable changed_;
  std::multimap<Clock::time_point, std::function<void()>> actions_;
  bool stopping_ = false;
  std::optional<Thread> thread_;
};

}  // namespace vorn::standin
