#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/compressor.h"
#include "base/iovec.h"

namespace vorn::fs {

// One block format. A codec has no state but the scratch memory of the call. The contract is
// Compressor's, which has already refused empty and oversized input.
class BaseCompressor {
 public:
  using Bytes = std::span<const uint8_t>;

  // Returns the block's length, or a negative code.
  virtual int Compress(Bytes in, IovSpan out, CompressorScratchMem& scratch) const = 0;

  virtual int Decompress(IovSpan in, uint8_t* out, size_t outLen,
                         CompressorScratchMem& scratch) const = 0;

 protected:
  ~BaseCompressor() = default;

  // The most that a block may take to be worth storing.
  static constexpr size_t Capacity(size_t inLen) { return inLen - inLen / 8; }

  // Copies a block of `inLen` input bytes into the vectors. Returns its length, or -E2BIG.
  static int Place(Bytes block, size_t inLen, IovSpan out);

  // The vectors' bytes in one piece, through the staging buffer if need be.
  static Bytes Gather(IovSpan in, CompressorScratchMem& scratch);

  // The same, but the first vector alone if no block can be longer than that.
  static Bytes Source(IovSpan in, CompressorScratchMem& scratch);
};

}  // namespace vorn::fs
