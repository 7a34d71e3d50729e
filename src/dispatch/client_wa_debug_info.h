#pragma once

#include <cstdint>
#include <vector>

#include "vorn/export.h"

namespace vorn::fs {

// A kind of work area, numbered by the process that registers them.
using ClientWAType = int32_t;

inline constexpr ClientWAType kAnyClientWAType = 0;

// Lists a work area of the host's own in a process-wide registry, from Init until it is destroyed.
// Any thread.
class VORN_EXPORT ClientWADebugInfo {
 public:
  ClientWADebugInfo() = default;
  ~ClientWADebugInfo();

  ClientWADebugInfo(const ClientWADebugInfo&) = delete;
  ClientWADebugInfo& operator=(const ClientWADebugInfo&) = delete;

  void Init(ClientWAType type, void* wa);

 private:
  uint64_t serial_ = 0;  // 0 until Init.
};

// The registered work areas of that kind, oldest first.
VORN_EXPORT std::vector<void*> FetchClientWAInfo(ClientWAType type);

}  // namespace vorn::fs
