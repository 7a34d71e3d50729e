/*
 * Packs a body into chunks behind a descriptor that lists their sizes, and unpacks it again.
 * Compress leaves a gap for the descriptor, whose size follows from the input length alone, writes
 * the chunks behind it and fills the gap last. Decompress checks the whole descriptor before it
 * unpacks a chunk, then advances through the input by compressed sizes and through the output by
 * whole chunk sizes. No flag marks a raw chunk: equal sizes are the only sign of one, and both
 * directions depend on that.
 */
#include "rowfmt/doc/rowcol_compressor.h"

#include <algorithm>
#include <array>

#include "base/byte_order.h"
#include "base/compressor.h"
#include "rowfmt/diagnostics.h"
#include "rowfmt/numbers.h"

namespace vorn::fs {
namespace {

using Chunk = RowColCompressionDesc::Chunk;

// CompressChunk hands the codecs blocks of kRowColChunkSize, so the two constants must stay equal.
static_assert(kRowColChunkSize == CompressChunkSize);

constexpr uint8_t kMagic = 'Z';
// Magic and flags take one byte each, the chunk count and the last chunk's uncompressed size two
// each. Two bytes for each chunk follow.
constexpr size_t kFixedDescriptorSize = 6;

constexpr unsigned kTypeShift = 4;
constexpr unsigned kChunkUnitBits = 3;  // Readers look at no more of the low half.
// 7 * 8,192 = 57,344, which still fits the 16-bit sizes of a Chunk. One unit more would be 65,536
// and would not.
constexpr size_t kLargestChunkSize = ((1u << kChunkUnitBits) - 1) * kRowColChunkSize;

// Rounds up: 0 bytes need no chunk, 8,192 need one and 8,193 need two.
size_t ChunksFor(size_t length, size_t chunk_size) {
  return (length + chunk_size - 1) / chunk_size;
}

Status ReadFlags(ByteReader& reader, RowColCompressionDesc& description) {
  if (const auto magic = reader.Read<uint8_t>(); magic != kMagic) {
    return RefuseInput("invalid magic in compression desc, expected %x found %x\n", kMagic, magic);
  }
  const auto flags = reader.Read<uint8_t>();
  RowColCompressionDesc::DecodeFlags(flags, &description.type, &description.chunk_size);
  if (!RowColCompressionDesc::IsValidCompressionType(description.type)) {
    return RefuseInput("invalid compressionType %u from flags %u\n", description.type, flags);
  }
  if (!RowColCompressionDesc::IsValidChunkSize(description.chunk_size)) {
    return RefuseInput("invalid chunkSize %u from flags %u\n", description.chunk_size, flags);
  }
  return Status::Ok();
}

Status CheckChunk(const Chunk& chunk, size_t index, size_t chunk_size) {
  // The next test would refuse such a chunk too, as no uncompressed size exceeds `chunk_size`.
  // This one reports the limit that was broken.
  if (chunk.compressed_size > chunk_size) {
    return RefuseInput("compressedSz %u of chunk at index %u is > chunkSize %u\n",
                       chunk.compressed_size, index, chunk_size);
  }
  if (chunk.compressed_size > chunk.uncompressed_size) {
    return RefuseInput("compressedSz %u of chunk at index %u is > uncompressedSz %u\n",
                       chunk.compressed_size, index, chunk.uncompressed_size);
  }
  // Raw chunks are merely copied, so they may be empty or larger than a codec block. A chunk that
  // goes to a codec may be neither.
  if (!chunk.IsRaw() && (chunk.compressed_size == 0 || chunk_size > kRowColChunkSize)) {
    return RefuseInput("no codec takes compressedSz %u of chunk at index %u with chunkSize %u\n",
                       chunk.compressed_size, index, chunk_size);
  }
  return Status::Ok();
}

Status ReadChunkSizes(ByteReader& reader, RowColCompressionDesc& description) {
  const size_t count = reader.Read<uint16_t>();
  if (!reader.ok()) return RefuseInput("input buf insufficient for nchunks\n");
  const auto last_size = reader.Read<uint16_t>();
  if (!reader.ok()) return RefuseInput("input buf insufficient for uncompressedSz of last chunk\n");
  // ReadFlags has already limited the size to 57,344, so the cast loses nothing.
  const auto chunk_size = static_cast<uint16_t>(description.chunk_size);
  if (last_size > chunk_size) {
    return RefuseInput("uncompressedSz %u of last chunk is > chunkSize %u\n", last_size,
                       chunk_size);
  }

  for (size_t i = 0; i < count; ++i) {
    // Only the last chunk may be short, so its uncompressed size is the only one stored. A body of
    // 20,000 bytes has two chunks of 8,192 and a last one of 3,616.
    const Chunk chunk{i + 1 == count ? last_size : chunk_size, reader.Read<uint16_t>()};
    if (!reader.ok())
      return RefuseInput("input buf insufficient for compressedSz for chunk %d\n", i);
    VORN_TRY(CheckChunk(chunk, i, chunk_size));
    description.AddChunk(chunk.uncompressed_size, chunk.compressed_size);
  }
  return Status::Ok();
}

// Counts down what is left instead of adding up sizes. With 100 bytes available, chunks of 60 and
// 50 fail at the second, which finds 40. Decompress relies on this when it reads chunks without
// checking the reader.
Status CheckChunksPresent(std::span<const Chunk> chunks, size_t available) {
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].compressed_size > available) {
      return RefuseInput(
          "input buffer incomplete for decompression of chunk %u expected %d found %d\n", i,
          chunks[i].compressed_size, available);
    }
    available -= chunks[i].compressed_size;
  }
  return Status::Ok();
}

// Writes at most chunk.size() bytes.
Chunk CompressChunk(std::string_view chunk, uint32_t type, char* output) {
  std::array<char, kRowColChunkSize> block = {};  // The codecs get whole blocks only.
  std::ranges::copy(chunk, block.begin());

  std::array<char, kRowColChunkSize> packed;
  const iovec room[] = {{packed.data(), packed.size()}};
  uint16_t packed_size = 0;
  // The comparison is with the real chunk, not the padded block: a last chunk of 100 bytes that
  // packs into 120 is stored as its 100 bytes. It must be strict, because a packed chunk of equal
  // size would be read back as raw.
  const bool shrunk =
      Compressor::Compress(type, block.data(), block.size(), room, &packed_size, nullptr) >= 0 &&
      packed_size < chunk.size();

  const std::string_view stored = shrunk ? std::string_view(packed.data(), packed_size) : chunk;
  std::ranges::copy(stored, output);
  return {static_cast<uint16_t>(chunk.size()), static_cast<uint16_t>(stored.size())};
}

// Negative on failure.
int DecompressChunk(const Chunk& chunk, std::string_view stored, uint32_t type, char* output) {
  if (chunk.IsRaw()) return stored.copy(output, stored.size());
  const iovec input[] = {{const_cast<char*>(stored.data()), stored.size()}};
  return Compressor::Decompress(type, input, output, chunk.uncompressed_size);
}

}  // namespace

bool RowColCompressionDesc::IsValidCompressionType(uint32_t type) {
  return type <= CompressionType::MaxVal;
}

bool RowColCompressionDesc::IsValidChunkSize(size_t size) {
  return size != 0 && size % kRowColChunkSize == 0 && size <= kLargestChunkSize;
}

// Type 2 with chunks of 8,192 bytes gives 0x21. The type must fit in four bits.
uint8_t RowColCompressionDesc::EncodeFlags(uint32_t type, size_t chunk_size) {
  return type << kTypeShift | chunk_size / kRowColChunkSize;
}

// Bit 3 is ignored, so 0x29 reads like 0x21. Low bits of 0 give a chunk size of 0, which
// IsValidChunkSize refuses.
void RowColCompressionDesc::DecodeFlags(uint8_t flags, uint32_t* type, size_t* chunk_size) {
  *type = flags >> kTypeShift;
  *chunk_size = BitField(flags, 0, kChunkUnitBits) * kRowColChunkSize;
}

size_t RowColCompressionDesc::ComputeSerializedSize(size_t length) {
  return kFixedDescriptorSize + sizeof(uint16_t) * ChunksFor(length, kRowColChunkSize);
}

Result<RowColCompressionDesc> RowColCompressionDesc::Deserialize(ByteReader& reader) {
  RowColCompressionDesc description;
  VORN_TRY(ReadFlags(reader, description));
  VORN_TRY(ReadChunkSizes(reader, description));
  // Comes last because only now does remaining() count the chunk bytes alone. On success the
  // reader stands at the first chunk.
  VORN_TRY(CheckChunksPresent(description.chunks, reader.remaining()));
  return description;
}

size_t RowColCompressionDesc::Serialize(char* out) const {
  std::string bytes;
  AppendLE<uint8_t>(&bytes, kMagic);
  AppendLE<uint8_t>(&bytes, EncodeFlags(type, chunk_size));
  // The count is stored in 16 bits, which is where the limit of 65,535 chunks comes from.
  AppendLE<uint16_t>(&bytes, chunks.size());
  AppendLE<uint16_t>(&bytes, chunks.empty() ? 0 : chunks.back().uncompressed_size);
  for (const Chunk& chunk : chunks) {
    AppendLE(&bytes, chunk.compressed_size);
  }
  return bytes.copy(out, bytes.size());
}

size_t RowColCompressionDesc::TotalCompressedSize() const {
  size_t total = 0;
  for (const Chunk& chunk : chunks) {
    total += chunk.compressed_size;
  }
  return total;
}

// Three chunks of which the last holds 3,616 bytes give 24,576 - 8,192 + 3,616 = 20,000.
size_t RowColCompressionDesc::TotalUncompressedSize() const {
  return chunks.empty() ? 0 : OutputRoom() - chunk_size + chunks.back().uncompressed_size;
}

size_t RowColCompressionDesc::OutputRoom() const { return chunks.size() * chunk_size; }

size_t RowColCompressor::Compress(std::string_view input, uint32_t type, char* output) {
  RowColCompressionDesc description{.type = type};
  size_t length = RowColCompressionDesc::ComputeSerializedSize(input.size());
  for (size_t start = 0; start < input.size(); start += kRowColChunkSize) {
    const Chunk chunk = CompressChunk(input.substr(start, kRowColChunkSize), type, output + length);
    description.AddChunk(chunk.uncompressed_size, chunk.compressed_size);
    length += chunk.compressed_size;
  }
  // The compressed sizes are known only now. The descriptor exactly fills the gap, since the loop
  // added as many chunks as ComputeSerializedSize counted.
  description.Serialize(output);
  return length;
}

Result<size_t> RowColCompressor::Decompress(ByteReader& reader, std::span<char> output) {
  VORN_ASSIGN(const auto description, RowColCompressionDesc::Deserialize(reader));
  // The test is against whole chunks, not the final length: a body of 20,000 bytes in chunks of
  // 8,192 needs 24,576 bytes of output.
  if (output.size() < description.OutputRoom()) {
    return RefuseInput("output buffer insufficient for decompression, expected %d found %d\n",
                       description.OutputRoom(), output.size());
  }

  for (size_t i = 0; i < description.chunks.size(); ++i) {
    const Chunk& chunk = description.chunks[i];
    const int result = DecompressChunk(chunk, reader.ReadBytes(chunk.compressed_size),
                                       description.type, &output[i * description.chunk_size]);
    if (result >= 0) continue;
    PrintDiagnostic("decompress failed %d for chunk %d clen %d ulen %d\n", result, i,
                    chunk.compressed_size, chunk.uncompressed_size);
    // Chunks before the failed one are already in `output`.
    return Status(result);
  }
  return description.TotalUncompressedSize();
}

}  // namespace vorn::fs
