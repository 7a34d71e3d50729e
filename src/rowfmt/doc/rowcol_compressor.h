#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "rowfmt/byte_reader.h"

// The compressed form of a document's body: a descriptor, then chunks that are compressed one by
// one. The compression types are the codec ids of base/compressor.h.

namespace vorn::fs {

inline constexpr uint32_t kNoRowColCompression = 31;

// What writers use, and the most that the codecs take. Only raw chunks can be larger.
inline constexpr size_t kRowColChunkSize = 8192;

struct RowColCompressionDesc {
  struct Chunk {
    uint16_t uncompressed_size;
    uint16_t compressed_size;

    bool IsRaw() const { return compressed_size == uncompressed_size; }
  };

  static bool IsValidCompressionType(uint32_t type);

  // A multiple of 8,192 bytes up to 57,344, which is what the flags byte can state.
  static bool IsValidChunkSize(size_t size);

  // The second byte: the type in the high half, the chunk size in units of 8,192 in the low one.
  static uint8_t EncodeFlags(uint32_t type, size_t chunk_size);
  static void DecodeFlags(uint8_t flags, uint32_t* type, size_t* chunk_size);

  // The size of the descriptor for a body of `length` bytes.
  static size_t ComputeSerializedSize(size_t length);

  // EINVAL unless the descriptor is sound and the reader holds all the chunks that it lists.
  static Result<RowColCompressionDesc> Deserialize(ByteReader& reader);

  // `out` has room for the descriptor. Returns its length.
  size_t Serialize(char* out) const;

  void AddChunk(uint16_t uncompressed_size, uint16_t compressed_size) {
    chunks.push_back({uncompressed_size, compressed_size});
  }

  size_t TotalCompressedSize() const;
  size_t TotalUncompressedSize() const;

  // The space that decompression needs: the last chunk comes out padded to a whole one.
  size_t OutputRoom() const;

  uint32_t type = 0;
  size_t chunk_size = kRowColChunkSize;
  std::vector<Chunk> chunks;
};

class RowColCompressor {
 public:
  static size_t MaxCompressedSize(size_t length) {
    return RowColCompressionDesc::ComputeSerializedSize(length) + length;
  }

  // Returns the length of the output, which has room for MaxCompressedSize. `type` is valid, and
  // `input` has at most 65,535 chunks. A chunk that does not shrink is stored raw.
  static size_t Compress(std::string_view input, uint32_t type, char* output);

  // Returns the uncompressed length. `output` must have the descriptor's OutputRoom.
  static Result<size_t> Decompress(ByteReader& reader, std::span<char> output);
};

}  // namespace vorn::fs
