/*
 * Runs LZ4 through the caller's scratch memory. Compression builds the block in staging and hands
 * it to Place with the input size. Decompression gets one contiguous block from Source and decodes
 * it directly into the output.
 */
#include "base/codec/lz4_compressor.h"

#include <lz4.h>

#include <cerrno>

#include "base/codec/scratch.h"
#include "base/status_codes.h"

namespace vorn::fs {

int LZ4Compressor::Compress(Bytes in, IovSpan out, CompressorScratchMem& scratch) const {
  constexpr int kAcceleration = 1;
  const int length = LZ4_compress_fast_extState(
      &scratch.lz4State, reinterpret_cast<const char*>(in.data()),
      reinterpret_cast<char*>(scratch.staging.data()), static_cast<int>(in.size()),
      static_cast<int>(scratch.staging.size()), kAcceleration);
  if (length <= 0) return -E2BIG;
  return Place(Bytes(scratch.staging).first(length), in.size(), out);
}

int LZ4Compressor::Decompress(IovSpan in, uint8_t* out, size_t outLen,
                              CompressorScratchMem& scratch) const {
  // The partial decoder, because other bytes may follow the block.
  constexpr int kChunk = CompressChunkSize;
  const Bytes block = Source(in, scratch);
  const int produced = LZ4_decompress_safe_partial(reinterpret_cast<const char*>(block.data()),
                                                   reinterpret_cast<char*>(out),
                                                   static_cast<int>(block.size()), kChunk, kChunk);
  // The decoder is asked for a whole chunk however little is wanted, so `out` needs all 8192
  // bytes. With outLen 100, a block that yields 5000 bytes still fails.
  if (produced != kChunk || outLen > CompressChunkSize) return -kErrBadBlock;
  return static_cast<int>(outLen);
}

}  // namespace vorn::fs
