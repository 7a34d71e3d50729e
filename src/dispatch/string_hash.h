#pragma once

#include <cstdint>
#include <string_view>

#include "base/murmur_hash.h"

namespace vorn::fs {

// The process's hash of names and paths, for hash tables. Never 0.
struct hash_t {
  using is_transparent = void;

  static constexpr uint64_t kSeed = 0x7fffffff;

  uint64_t operator()(std::string_view text) const {
    const uint64_t hash = MurmurHash64A(text, kSeed);
    const uint64_t folded = (hash & ~uint64_t{0xff}) ^ (hash << 56);
    return folded != 0 ? folded : 1;
  }
};

}  // namespace vorn::fs
