#pragma once

#include "base/codec/base_compressor.h"

namespace vorn::fs {

// The LZ4 block format. A block always decodes to a full chunk.
class LZ4Compressor final : public BaseCompressor {
 public:
  int Compress(Bytes in, IovSpan out, CompressorScratchMem& scratch) const override;
  int Decompress(IovSpan in, uint8_t* out, size_t outLen,
                 CompressorScratchMem& scratch) const override;
};

}  // namespace vorn::fs
