/*
 * Splits a single clock reading, so both parts belong to one instant: 1,234,567 microseconds give
 * 1 and 2345.
 */
#include "base/time_of_day.h"

#include "base/clock.h"

namespace vorn::fs {
namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kMicrosPerUnit = 100;

}  // namespace

void GetTime(uint32_t* seconds, uint32_t* tenthsOfMs) {
  const int64_t now = Clock::WallMicros();
  *seconds = static_cast<uint32_t>(now / kMicrosPerSecond);
  *tenthsOfMs = static_cast<uint32_t>(now % kMicrosPerSecond / kMicrosPerUnit);
}

}  // namespace vorn::fs
