#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace vorn::test {

// Aborts the process with `what`, unless it is destroyed within `patience`: a hang shows as that
// rather than as the ctest time-out.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::seconds patience)
      : thread_([this, what = std::move(what), patience] {
          std::unique_lock lock(mutex_);
          if (finished_.wait_for(lock, patience, [this] { return done_; })) return;
          std::fprintf(stderr, "%s\n", what.c_str());
          std::abort();
        }) {}

  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;   // Guarded by mutex_.
  std::thread thread_;  // Last, so that it starts once the rest is there.
};

}  // namespace vorn::test
