/*
 * Makes blocks out of page bytes and turns them back. Both factories end in Plain, which sets the
 * checksum over the bytes as they will travel, and Expand goes by the codec that Compress leaves
 * behind.
 */
#include "standin/fileserver/block.h"

#include <utility>

#include "base/compressor.h"
#include "base/xor_crc32.h"

namespace vorn::standin {

Block Block::Plain(Slice bytes, size_t position) {
  const uint32_t checksum = fs::XorCrc32::Compute(bytes.data(), bytes.size(), position);
  return {.bytes = std::move(bytes), .checksum = checksum};
}

Block Block::Compress(Slice page, uint32_t codec) {
  char compressed[kBlockSize];
  const iovec out[] = {{compressed, sizeof compressed}};
  uint16_t length = 0;
  if (fs::Compressor::Compress(codec, page.data(), page.size(), out, &length, nullptr) != 0) {
    // A page that does not fit compressed into one page's room travels as it is, without a codec.
    return Plain(std::move(page));
  }
  Block block = Plain(Slice(std::string(compressed, length)));
  // Set last, since Plain has checksummed the compressed bytes as if they began their page.
  block.codec = codec;
  return block;
}

std::optional<std::string> Block::Expand() const {
  if (!codec) return std::string(bytes.view());
  std::string page(kBlockSize, '\0');
  const iovec in[] = {{const_cast<char*>(bytes.data()), bytes.size()}};
  if (fs::Compressor::Decompress(*codec, in, page.data(), page.size()) != int{kBlockSize}) {
    return std::nullopt;
  }
  return page;
}

}  // namespace vorn::standin
