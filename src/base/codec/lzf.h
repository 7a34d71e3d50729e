#pragma once

#include "base/codec/base_compressor.h"

namespace vorn::fs {

// The system's own LZF format, described in docs/codecs.md. Stored data pins every byte of it.
class LZF final : public BaseCompressor {
 public:
  int Compress(Bytes in, IovSpan out, CompressorScratchMem& scratch) const override;
  int Decompress(IovSpan in, uint8_t* out, size_t outLen,
                 CompressorScratchMem& scratch) const override;
};

}  // namespace vorn::fs
