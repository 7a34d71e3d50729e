#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/clock.h"
#include "support/eventually.h"

namespace vorn::test {

// Takes over the library's clock while it lives; one at a time. Time stands still, starting from
// the real time, and moves only when the test says so: nothing expires or times out by itself,
// however slow the machine is. Threads that already run or wait are taken along.
//
//   TestClock clock;
//   clock.SkipSleeps();
//   ... a request that is retried twice ...
//   EXPECT_THAT(clock.SleepsMs(), ElementsAre(1000, 2000));
class TestClock {
 public:
  TestClock();
  ~TestClock();  // Time runs on from where it stands.

  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  // Moves both clocks forward and wakes the sleeps, timed waits and queue timers that are due. It
  // does not wait for them to run.
  void Advance(fs::Duration step);

  // Advances step by step, letting other threads run in between, until `done()`. For timers that
  // re-arm themselves or may not be armed yet. False if it is never done.
  [[nodiscard]] bool AdvanceUntil(fs::Duration step, const std::function<bool()>& done);

  // Sets the wall clock alone.
  void SetWall(fs::WallTime time);

  // Lets time also pass by itself again.
  void Run();

  // From now on a back-off (fs::Sleep) is recorded and returns at once. No time passes, so timed
  // waits, periodic threads and time-outs stay where they are.
  void SkipSleeps();

  // The same, but every sleep advances the clock by its length.
  void FastForwardSleeps();

  // Back to the start: a sleep is recorded and lasts until the clock has passed its end.
  void HoldSleeps();

  // The sleeps asked for so far, in order.
  std::vector<int64_t> SleepsMs() const;
  void ClearSleeps();

  // Waits until `count` sleeps are on record. An Advance after that counts towards all of them.
  [[nodiscard]] bool WaitForSleeps(size_t count) const;
};

}  // namespace vorn::test
