#pragma once

#include <atomic>
#include <cstdint>

namespace vorn::fs {

// A number that names a binding or a connection to peers, who must not learn its address.
inline uint64_t NewSerial() {
  static std::atomic<uint64_t> last = 0;
  return ++last;
}

}  // namespace vorn::fs
