#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "support/test_clock.h"

namespace vorn::test {

// While it lives, time runs on `clock` at 50 times its pace (or at kStep each `every`), so that the
// calls on a connection that has lost its way time out soon. Back-offs are skipped.
class PassingTime {
 public:
  static constexpr auto kStep = std::chrono::milliseconds(100);
  static constexpr auto kStepEvery = std::chrono::milliseconds(2);

  explicit PassingTime(TestClock& clock, std::chrono::milliseconds every = kStepEvery)
      : keeper_([this, &clock, every] {
          while (!done_) {
            clock.Advance(kStep);
            std::this_thread::sleep_for(every);
          }
        }) {}
  ~PassingTime() {
    done_ = true;
    keeper_.join();
  }
  PassingTime(const PassingTime&) = delete;
  PassingTime& operator=(const PassingTime&) = delete;

 private:
  std::atomic<bool> done_ = false;
  std::thread keeper_;  // Last, so that it starts once the rest is there.
};

}  // namespace vorn::test
