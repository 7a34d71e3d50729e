#pragma once

// Randomness for spreading load and for names, never for secrets. Each thread has a generator of
// its own, so the host's generators are left alone.

#include <cstdint>

namespace vorn::fs {

uint64_t RandomU64();

// From 0 to bound - 1; `bound` must not be 0.
inline uint64_t RandomBelow(uint64_t bound) { return RandomU64() % bound; }

// For std::shuffle and the standard distributions.
struct RandomBits {
  using result_type = uint64_t;

  static constexpr uint64_t min() { return 0; }
  static constexpr uint64_t max() { return UINT64_MAX; }
  uint64_t operator()() const { return RandomU64(); }
};

}  // namespace vorn::fs
