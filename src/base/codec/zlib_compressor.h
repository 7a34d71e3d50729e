#pragma once

#include "base/codec/base_compressor.h"

namespace vorn::fs {

// A zlib stream with an 8 KiB window.
class ZLIBCompressor final : public BaseCompressor {
 public:
  int Compress(Bytes in, IovSpan out, CompressorScratchMem& scratch) const override;
  int Decompress(IovSpan in, uint8_t* out, size_t outLen,
                 CompressorScratchMem& scratch) const override;
};

}  // namespace vorn::fs
