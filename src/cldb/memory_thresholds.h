#pragma once

#include <cstdint>

#include "base/status.h"

namespace vorn::fs {

// The sizes, in KB, at which a POSIX client's heartbeat complains about its own memory, or stops
// the process. 0 is not set.
struct MemoryThresholds {
  // From NFS4_HEAPSIZE and `g_highMemoryThresholdPercentageToDie`. EINVAL for a bad heap size.
  static Result<MemoryThresholds> FromSettings();

  uint64_t lowMemThresholdKB = 0;
  uint64_t highMemThresholdKBToAlarm = 0;
  uint64_t highMemThresholdKBToDie = 0;
  bool memCheckEnabled = false;
};

}  // namespace vorn::fs
