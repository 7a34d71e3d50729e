#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"
#include "client/process_settings.h"

namespace vorn::fs {

// Times an operation while slow operations are logged; otherwise it reads no clock.
class SlowOp {
 public:
  SlowOp() {
    if (slowOpsTraceThreshold.load(std::memory_order_relaxed) > 0) start_ = Clock::Now();
  }

  // The milliseconds it took, when they reach the threshold.
  std::optional<int64_t> SlowMillis() const {
    if (!start_) return std::nullopt;
    const int64_t millis = (Clock::Now() - *start_) / Millis(1);
    const int64_t threshold = slowOpsTraceThreshold.load(std::memory_order_relaxed);
    if (threshold <= 0 || millis < threshold) return std::nullopt;
    return millis;
  }

 private:
  std::optional<MonoTime> start_;
};

}  // namespace vorn::fs
