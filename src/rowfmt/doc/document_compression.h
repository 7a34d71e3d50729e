#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/status.h"
#include "rowfmt/doc/rowcol_compressor.h"

// Compresses the body of a serialised root. The header stays as it is but for its compressed bit.
// All three give EINVAL for a header that does not parse.

namespace vorn::fs {

class Arena;

// The bytes to store: in `arena`, or `serialized` itself if that is too small, too large or already
// compressed, or if `type` names no codec.
Result<std::string_view> CompressSerializedDoc(std::string_view serialized, uint32_t type,
                                               Arena& arena);

struct UncompressedSize {
  bool is_compressed = false;
  size_t size = 0;
};

Result<UncompressedSize> ComputeSizePostUncompression(std::string_view serialized);

// Returns the length of the output. For a compressed document, `output` needs kRowColChunkSize
// bytes of room beyond that length; too little room is EINVAL.
Result<size_t> DecompressSerializedDoc(std::string_view serialized, std::span<char> output);

}  // namespace vorn::fs
