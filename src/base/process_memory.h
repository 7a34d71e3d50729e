#pragma once

#include <cstdint>

#include "vorn/export.h"

namespace vorn::fs {

// In KiB, as the kernel reports them.
struct VMInfo {
  uint64_t vmData = 0;
  uint64_t vmRss = 0;
};

// The process's own figures. 0 or an errno value.
VORN_EXPORT int GetVMInfo(VMInfo* info);

}  // namespace vorn::fs
