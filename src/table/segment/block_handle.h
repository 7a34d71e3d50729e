#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::fs {

// Where a block of the key index lies: its offset from the start of the data region and its size,
// restart array included. Eight bytes, two fixed32.
struct BlockHandle {
  static constexpr size_t kEncodedLength = 8;

  uint32_t offset = 0;
  uint32_t size = 0;

  void EncodeTo(std::string* out) const;
  // False when the input is shorter than a handle.
  bool DecodeFrom(std::string_view input);
};

}  // namespace vorn::fs
