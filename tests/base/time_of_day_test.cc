/*
 * Sets a test clock to given instants and checks how GetTime splits them into seconds and units of
 * 100 microseconds.
 */
#include "base/time_of_day.h"

#include <gtest/gtest.h>

#include "support/test_clock.h"

namespace vorn::fs {
namespace {

TEST(TimeOfDay, GivesSecondsAndHundredsOfMicrosecondsOfTheWallClock) {
  test::TestClock clock;
  // Units are cut, not rounded: 1'234'567'891 leaves 567'891 microseconds after 1234 seconds,
  // which gives 5678.
  const struct {
    int64_t micros;
    uint32_t seconds;
    uint32_t units;
  } cases[] = {
      {1'234'567'891, 1234, 5678},
      {1'800'000'000'999'999, 1'800'000'000, 9999},
      {7'000'000, 7, 0},
  };
  for (const auto& [micros, seconds, units] : cases) {
    clock.SetWall(WallTime(Micros(micros)));
    uint32_t got_seconds = 0;
    uint32_t got_units = 0;
    GetTime(&got_seconds, &got_units);
    EXPECT_EQ(got_seconds, seconds) << micros;
    EXPECT_EQ(got_units, units) << micros;
  }
}

}  // namespace
}  // namespace vorn::fs
