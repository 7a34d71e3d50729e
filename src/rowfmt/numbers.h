#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vorn::fs {

// -1, 0 or 1. An unordered pair gives 0.
template <typename T>
constexpr int ThreeWay(const T& a, const T& b) {
  return (b < a) - (a < b);
}

// Stored times can be any number, so arithmetic on them wraps instead of overflowing.
constexpr int64_t WrappingAdd(uint64_t a, uint64_t b) { return static_cast<int64_t>(a + b); }
constexpr int64_t WrappingSub(uint64_t a, uint64_t b) { return static_cast<int64_t>(a - b); }
constexpr int64_t WrappingMul(uint64_t a, uint64_t b) { return static_cast<int64_t>(a * b); }

// The least of 1, 2, 4 and 8 bytes that holds `number`.
constexpr size_t ByteWidth(uint64_t number) {
  if (number <= UINT8_MAX) return 1;
  if (number <= UINT16_MAX) return 2;
  return number <= UINT32_MAX ? 4 : 8;
}

// Both formats name the widths 0, 1, 2 and 4 by the two-bit codes 0 to 3.
constexpr unsigned WidthCode(uint32_t number) { return std::min<size_t>(ByteWidth(number), 3); }
constexpr size_t WidthOfCode(unsigned code) { return code == 3 ? 4 : code; }

// The `count` bits of `word` from bit `shift` up.
constexpr unsigned BitField(unsigned word, unsigned shift, unsigned count) {
  return (word >> shift) & ((1u << count) - 1);
}

}  // namespace vorn::fs
