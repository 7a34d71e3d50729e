#pragma once

namespace vorn::fs {

enum ServerKeyType : int;

// CldbKey, ServerKey, YfsUtilKey and ClusterKey. ServerKeyTypeMax is on the wire but names no key.
inline constexpr int kKeyTypeCount = 4;

constexpr bool IsValidKeyType(ServerKeyType type) {
  return static_cast<int>(type) >= 0 && static_cast<int>(type) < kKeyTypeCount;
}

}  // namespace vorn::fs
