/*
 * Checks that timeval_diff_100us() counts whole units of 100 microseconds, rounding down: 99
 * microseconds give 0. From 10.999900 to 11.000100 the microseconds alone differ by -999800, and
 * the second makes it 200, or 2 units.
 */
#include <gmock/gmock.h>

#include "file/tier/tokens.h"

namespace vorn::test {
namespace {

TEST(ProfileTimeTest, MicrosecondsBorrowFromTheSecondsFirst) {
  struct Case {
    timeval start;
    timeval end;
    int64_t units;
  };
  for (const Case& c : std::vector<Case>{
           {{10, 0}, {10, 99}, 0},
           {{10, 0}, {10, 100}, 1},
           {{10, 999900}, {11, 100}, 2},
           {{10, 500000}, {12, 0}, 15000},
           {{10, 0}, {13, 250000}, 32500},
       }) {
    EXPECT_EQ(fs::timeval_diff_100us(c.start, c.end), c.units)
        << c.start.tv_sec << "." << c.start.tv_usec << " to " << c.end.tv_sec << "."
        << c.end.tv_usec;
  }
}

}  // namespace
}  // namespace vorn::test
