#include "measure.h"

#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/check.h"

namespace vorn::bench {
namespace {

constexpr int kSamples = 5;

// A line of /proc/self/status such as "VmHWM:    1234 kB", as a number.
long StatusField(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace

std::vector<double> MedianOfFive(const std::function<std::vector<double>()>& sample,
                                 const std::vector<FigureSpec>& figures) {
  std::vector<std::vector<double>> samples(figures.size());
  for (int i = 0; i < kSamples; ++i) {
    const std::vector<double> values = sample();
    VORN_CHECK(values.size() == figures.size());
    for (size_t f = 0; f < figures.size(); ++f) {
      samples[f].push_back(values[f]);
    }
  }
  std::vector<double> result;
  for (size_t f = 0; f < figures.size(); ++f) {
    std::ranges::sort(samples[f]);
    const bool peak = figures[f].scale == Scale::kMemory || figures[f].scale == Scale::kCount;
    result.push_back(peak ? samples[f].back() : samples[f][kSamples / 2]);
  }
  return result;
}

double RatioToLimit(Scale scale, double value, const Limit& limit) {
  switch (scale) {
    case Scale::kLatency:
      return value / limit.round_trip_us;
    case Scale::kRate:
      return value * limit.round_trip_us;
    case Scale::kThroughput:
      return value / limit.bytes_per_second;
    case Scale::kMemory:
    case Scale::kCount:
    case Scale::kRelative:
    case Scale::kSeconds:
      return value;
  }
  return 0;
}

void ResetPeakMemory() {
  // What earlier work freed, such as the producer that filled the topic a consumer drains, stays
  // resident in the allocator's free lists and would count as this sample's: it goes back to the
  // system first. Then "5" sets the peak back to the present size.
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

double PeakMemoryMiB() { return static_cast<double>(StatusField("VmHWM")) / 1024; }

int ThreadCount() { return static_cast<int>(StatusField("Threads")); }

}  // namespace vorn::bench
