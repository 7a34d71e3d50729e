#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/trace/modules.h"

namespace vorn::fs {

// Memory through which an outside tool asks for module levels. The tool fills in requests, sets
// `apply`, then `changed`; the flusher serves them on its next round. The layout is fixed.
struct LevelRequestBlock {
  static constexpr int32_t kNoRequest = -1;

  // Withdraws every request.
  void Reset();

  void Serve();

  // Shows the current levels in `levels`.
  void Mirror();

  std::atomic<uint8_t> changed;
  std::atomic<uint8_t> apply;
  std::atomic<int32_t> requests[kModuleCount + 1];  // A TraceLevel; the last is for all modules.
  std::atomic<int32_t> levels[kModuleCount];

  // In milliseconds, or kNoRequest. The client's monitor publishes and reads it.
  std::atomic<int32_t> slowOpsThreshold{kNoRequest};
};
static_assert(offsetof(LevelRequestBlock, requests) == 4);
static_assert(offsetof(LevelRequestBlock, levels) == 476);

}  // namespace vorn::fs
