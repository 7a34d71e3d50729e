/*
 * Turns the body of a serialised root from plain to compressed and back, while the header stays
 * readable in front. All three functions first split the bytes by parsing the header, and its
 * compressed bit decides whether there is work to do. The body is not parsed into fields here.
 */
#include "rowfmt/doc/document_compression.h"

#include "base/arena.h"
#include "rowfmt/doc/document_parser.h"

namespace vorn::fs {
namespace {

// Both limits apply to header and body together and are inclusive: 32 bytes qualify, 31 do not.
constexpr size_t kSmallestToCompress = 32;
constexpr size_t kLargestToCompress = 0x10000000;

struct SerializedParts {
  std::string_view header;
  std::string_view body;
  bool compressed;
};

Result<SerializedParts> SplitAfterHeader(std::string_view serialized) {
  ByteReader reader(serialized);
  VORN_ASSIGN(const DocHeader header, ParseDocHeader(reader));
  return SerializedParts{serialized.substr(0, reader.position()),
                         serialized.substr(reader.position()), header.root_times.compressed};
}

void CopyFlippingCompressedBit(std::string_view header, char* output) {
  header.copy(output, header.size());
  // The flip sets the bit when compressing and clears it when decompressing, so callers must check
  // its state first.
  output[0] ^= RootTimeDescriptor::kCompressed;
}

}  // namespace

Result<std::string_view> CompressSerializedDoc(std::string_view serialized, uint32_t type,
                                               Arena& arena) {
  if (!RowColCompressionDesc::IsValidCompressionType(type) ||
      serialized.size() < kSmallestToCompress || serialized.size() > kLargestToCompress) {
    return serialized;
  }
  VORN_ASSIGN(const SerializedParts parts, SplitAfterHeader(serialized));
  if (parts.compressed) return serialized;

  const size_t header_size = parts.header.size();
  // Reserves for the worst case; the view returned covers only the bytes written.
  char* output =
      arena.Allocate(header_size + RowColCompressor::MaxCompressedSize(parts.body.size()));
  CopyFlippingCompressedBit(parts.header, output);
  const size_t body_size = RowColCompressor::Compress(parts.body, type, output + header_size);
  return std::string_view(output, header_size + body_size);
}

Result<UncompressedSize> ComputeSizePostUncompression(std::string_view serialized) {
  VORN_ASSIGN(const SerializedParts parts, SplitAfterHeader(serialized));
  if (!parts.compressed) return UncompressedSize{false, serialized.size()};

  ByteReader body(parts.body);
  VORN_ASSIGN(const auto description, RowColCompressionDesc::Deserialize(body));
  // A 10-byte header and a body that was 500 bytes before compression give 510.
  return UncompressedSize{true, parts.header.size() + description.TotalUncompressedSize()};
}

Result<size_t> DecompressSerializedDoc(std::string_view serialized, std::span<char> output) {
  VORN_ASSIGN(const SerializedParts parts, SplitAfterHeader(serialized));
  // For a compressed document only room for the header is checked here, which subspan needs;
  // Decompress gets the remaining room as its limit.
  if (output.size() < (parts.compressed ? parts.header : serialized).size()) return Status(EINVAL);
  if (!parts.compressed) return serialized.copy(output.data(), serialized.size());

  CopyFlippingCompressedBit(parts.header, output.data());
  ByteReader body(parts.body);
  VORN_ASSIGN(const size_t body_size,
              RowColCompressor::Decompress(body, output.subspan(parts.header.size())));
  return parts.header.size() + body_size;
}

}  // namespace vorn::fs
