#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What a benchmark reports, and how a figure is set beside the loopback limit.

namespace vorn::bench {

// What a figure counts, which says how it is compared with the limit.
enum class Scale {
  kLatency,     // microseconds per operation; the ratio is in round trips
  kRate,        // operations per microsecond; the ratio is operations per round trip
  kThroughput,  // bytes per second; the ratio is the share of the limit
  kMemory,      // MiB at the peak; set against the bar only
  kCount,       // a number of things; set against the bar only
  kRelative,    // already a ratio of two of our own times
  kSeconds,     // the wall-clock time of a whole run; set against the bar only
};

// The limit: what a bare loopback TCP connection does.
struct Limit {
  double round_trip_us = 0;     // of 100 bytes
  double bytes_per_second = 0;  // in 64 KiB writes
};

// A bar that a figure must meet: the ratio (or, for memory, the MiB) that a figure must stay at or
// above, or at or below. A bar of another item is on the ratio to that item's figure of the same
// name, which only a run of both can tell.
struct Bar {
  double value = 0;
  bool at_most = false;
  std::string of_item = {};
};

struct FigureSpec {
  std::string name;
  Scale scale;
  std::optional<Bar> bar = std::nullopt;  // none for a figure that only explains another
};

using Clock = std::chrono::steady_clock;

inline double MicrosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

inline double BytesPerSecond(uint64_t bytes, Clock::time_point start) {
  return static_cast<double>(bytes) * 1e6 / MicrosecondsSince(start);
}

// The median of five samples; for a peak of memory or a count, the largest.
std::vector<double> MedianOfFive(const std::function<std::vector<double>()>& sample,
                                 const std::vector<FigureSpec>& figures);

// The ratio of a figure to the limit, in the terms of its scale.
double RatioToLimit(Scale scale, double value, const Limit& limit);

// The largest resident size since the last `ResetPeakMemory`, in MiB.
void ResetPeakMemory();
double PeakMemoryMiB();

// The threads of this process.
int ThreadCount();

}  // namespace vorn::bench
