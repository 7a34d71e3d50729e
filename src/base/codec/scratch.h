#pragma once

#include <lz4.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn::fs {

// What zlib allocates from, by bumping a pointer. Reset for every call.
struct ZlibScratch {
  // zlib 1.2.13 needs 71,488 bytes for our parameters.
  static constexpr size_t kArenaSize = 96 * 1024;

  size_t used;
  alignas(std::max_align_t) std::array<uint8_t, kArenaSize> arena;
};

struct CompressorScratchMem {
  // For each hash of three bytes, the input offset where they last stood.
  using LzfTable = std::array<uint16_t, 8192>;

  // A block on its way to or from the caller's vectors; large enough for one that grew.
  static constexpr size_t kStagingSize = 9216;

  union {
    LzfTable lzfTable;
    LZ4_stream_t lz4State;
    ZlibScratch zlib;
  };
  std::array<uint8_t, kStagingSize> staging;
};

}  // namespace vorn::fs
