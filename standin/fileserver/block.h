#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "standin/net/slice.h"

namespace vorn::standin {

// Files are stored, checksummed and compressed in pages of this size.
inline constexpr size_t kBlockSize = 8192;

// The bytes of one page, or of a part of one, in the form in which they travel.
struct Block {
  // Uncompressed bytes that begin at `position` within their page.
  static Block Plain(Slice bytes, size_t position = 0);

  // A whole page, compressed if that makes it smaller.
  static Block Compress(Slice page, uint32_t codec);

  // How many bytes of the file the block stands for.
  size_t file_bytes() const { return codec ? kBlockSize : bytes.size(); }

  // The file's bytes. Nothing when compressed bytes do not expand to exactly one page.
  std::optional<std::string> Expand() const;

  Slice bytes = {};
  uint32_t checksum = 0;
  std::optional<uint32_t> codec = {};  // The FileCompressionType, if `bytes` are compressed.
  bool purged = false;                 // Only a tier may serve these bytes.
};

}  // namespace vorn::standin
