#pragma once

// About this process and its node, for the library and for programs that link it. A result of
// type int is 0 or an errno value.

#include <cstdint>
#include <cstdio>

#include "vorn/export.h"

namespace vorn::fs {

class NodeProperties;

// In KiB, as the kernel reports them.
struct VMInfo {
  uint64_t vmData = 0;
  uint64_t vmRss = 0;
};

VORN_EXPORT int GetVMInfo(VMInfo* info);

// Once the file has reached the size, moves it to path.1, and older copies on, so that there are at
// most `numFiles` in all, and reopens the streams on a new one. `secondStream` may be null.
VORN_EXPORT int CheckLogFileRollOver(const char* path, int64_t maxSizeMiB, int numFiles,
                                     FILE* stream, FILE* secondStream);

// Reads the node's properties file anew. On any failure it complains on standard error and gives
// the defaults.
VORN_EXPORT NodeProperties GetNodeProperties();
VORN_EXPORT bool GetNodeIsFips();

}  // namespace vorn::fs
