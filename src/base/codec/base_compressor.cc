/*
 * Helpers that bring scattered input into one piece for a codec and put a finished block into the
 * output vectors if it saved enough room.
 */
#include "base/codec/base_compressor.h"

#include <cerrno>

#include "base/codec/scratch.h"

namespace vorn::fs {

int BaseCompressor::Place(Bytes block, size_t inLen, IovSpan out) {
  // For 4096 input bytes the block may take at most 4096 - 512 = 3584.
  if (block.size() > Capacity(inLen) || block.size() > IovLength(out)) return -E2BIG;
  return static_cast<int>(CopyToIovs(out, 0, block.data(), block.size()));
}

BaseCompressor::Bytes BaseCompressor::Gather(IovSpan in, CompressorScratchMem& scratch) {
  if (in.size() == 1) {
    // A single vector is used in place, without a copy.
    return {BytesOf(in[0]), std::min(in[0].iov_len, CompressorScratchMem::kStagingSize)};
  }
  return {scratch.staging.data(), CopyFromIovs(in, 0, scratch.staging.data(), CompressChunkSize)};
}

BaseCompressor::Bytes BaseCompressor::Source(IovSpan in, CompressorScratchMem& scratch) {
  return Gather(in[0].iov_len > Capacity(CompressChunkSize) ? in.first(1) : in, scratch);
}

}  // namespace vorn::fs
