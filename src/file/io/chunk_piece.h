#pragma once

#include <algorithm>
#include <cstdint>

#include "file/inode/inode.h"

namespace vorn::fs {

// A range of a file that lies under one file id.
struct ChunkPiece {
  uint64_t offset = 0;        // In the file.
  uint64_t chunk_offset = 0;  // What a request to that file id calls it.
  uint64_t length = 0;

  bool operator==(const ChunkPiece&) const = default;
};

// The leading piece of a range: up to the end of its chunk, or with `cut_at_primary` up to the end
// of the file's first 64 KiB. A file without a chunk size is one piece.
constexpr ChunkPiece FirstChunkPiece(uint64_t offset, uint64_t length, uint64_t chunk_size,
                                     bool cut_at_primary) {
  if (chunk_size == 0) return {offset, offset, length};

  const uint64_t extent =
      cut_at_primary && offset < kPrimaryFidBytes ? kPrimaryFidBytes : chunk_size;
  const uint64_t chunk_offset = offset % extent;
  return {offset, chunk_offset, std::min(length, extent - chunk_offset)};
}

}  // namespace vorn::fs
