#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/iovec.h"
#include "vorn/export.h"

namespace vorn::fs {

// The largest block that the codecs take.
inline constexpr size_t CompressChunkSize = 8192;

// Codec ids, which are the values 0 to 3 of FileCompressionType.
struct CompressionType {
  static constexpr uint8_t kDefault = 0;  // Another name for LZF.
  static constexpr uint8_t kLzf = 1;
  static constexpr uint8_t kLz4 = 2;
  static constexpr uint8_t kZlib = 3;
  static constexpr uint8_t MaxVal = kZlib;

  static constexpr uint8_t Resolve(uint8_t type) { return type == kDefault ? kLzf : type; }

  static constexpr bool Equal(uint8_t a, uint8_t b) { return Resolve(a) == Resolve(b); }
  static constexpr bool GreaterThan(uint8_t a, uint8_t b) { return Resolve(a) > Resolve(b); }
  static constexpr bool LessThanEqual(uint8_t a, uint8_t b) { return !GreaterThan(a, b); }
  static constexpr bool GreaterThanEqual(uint8_t a, uint8_t b) { return !GreaterThan(b, a); }
};

inline constexpr const char* CompressionNames[] = {"default", "lzf", "lz4", "zlib"};

// "unknown" for an id that no codec has.
const char* CompressionName(uint32_t type);

// The codecs' working memory, for one call at a time. Defined in base/codec/scratch.h.
struct CompressorScratchMem;

// The calling thread's, made on first use and freed when the thread ends.
CompressorScratchMem* CreateCompressScratchMem();

// Successful zlib calls so far.
VORN_EXPORT extern std::atomic<uint64_t> zlibDeflateCount;
VORN_EXPORT extern std::atomic<uint64_t> zlibInflateCount;

// Any thread; nothing is allocated. A null scratch means the calling thread's. Failures are
// negative: -EINVAL for an unknown codec, and those named below. See docs/codecs.md.
class Compressor {
 public:
  // Lays the compressed block into the vectors, each filled before the next, and returns 0. The
  // length and the XorCrc32 of the block are stored where a pointer is given.
  //
  // -E2BIG means "keep the data as it is": it is larger than CompressChunkSize, would not shrink by
  // an eighth, or does not fit the vectors, of which LZF uses only two.
  static int Compress(uint32_t type, const void* in, size_t inLen, IovSpan out,
                      uint16_t* compressedLen, uint32_t* checksum,
                      CompressorScratchMem* scratch = nullptr);

  // Decodes the block in `in` and returns `outLen`, the number of bytes wanted from it. `out` must
  // have room for CompressChunkSize bytes, whatever `outLen` is. Safe with any input.
  //
  // -E2BIG: the vectors cannot be a block, or an LZF block is malformed. -kErrBadBlock: the block
  // is too short, or an LZ4 block is malformed or not a full chunk. Others are zlib's own codes.
  static int Decompress(uint32_t type, IovSpan in, void* out, size_t outLen,
                        CompressorScratchMem* scratch = nullptr);
};

}  // namespace vorn::fs
