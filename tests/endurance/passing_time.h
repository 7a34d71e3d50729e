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
  // The seeded workloads' pace, ten times the test's: a call left unanswered on an open connection
  // times out after 30 s of the test's time, within a run's grace, and a member of a group that
  // misses heartbeats for 300 ms loses its partitions. On a clock held still such a call would
  // wait for ever, where a user's would end with its time-out.
  static constexpr auto kWorkloadStepEvery = std::chrono::milliseconds(10);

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
