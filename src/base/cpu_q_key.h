#pragma once

#include <cstdint>

namespace vorn::fs {

// The queue that a thread serves. The dispatch layer sets it; the trace log picks a buffer by it.
struct DispatchValue {
  uint32_t slot = 0;
  uint16_t queue = 0;  // 0 for a thread that serves none.
};

inline constinit thread_local DispatchValue CpuQKey;

}  // namespace vorn::fs
