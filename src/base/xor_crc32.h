#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/iovec.h"

namespace vorn::fs {

// The checksum of blocks and rows. Despite its name it is no CRC, but the XOR of a string's 32-bit
// little-endian words, the last one padded with zeros. A string's value is therefore the XOR of
// its pieces' values, each taken at its own position.
class XorCrc32 {
 public:
  // The value of bytes that stand at `position` of their string.
  static uint32_t Compute(const void* bytes, size_t length, size_t position = 0);
  static uint32_t Compute(std::string_view bytes) { return Compute(bytes.data(), bytes.size()); }

  // The value of a range of vectors, as a string of its own.
  static uint32_t Compute(IovSpan iovs, size_t skip = 0, size_t length = SIZE_MAX);

  // The share of base[pos, pos + length) in the value of the string that starts at `base`.
  static uint32_t ComputeUnalign(const uint8_t* base, size_t pos, size_t length) {
    return Compute(base + pos, length, pos);
  }
};

}  // namespace vorn::fs
