/*
 * Drives zlib in one shot per call, with its allocations served from the scratch arena instead of
 * the heap. MakeStream resets the arena and must run before either init call. Compression goes
 * through staging and Place, decompression straight into the output, and a counter goes up only on
 * success.
 */
#include "base/codec/zlib_compressor.h"

#define ZLIB_CONST
#include <zlib.h>

#include "base/codec/scratch.h"
#include "base/status_codes.h"

namespace vorn::fs {
namespace {

constexpr int kLevel = 6;
constexpr int kWindowBits = 13;
constexpr int kMemoryLevel = 6;

void* AllocFunc(void* opaque, uInt items, uInt size) {
  constexpr size_t kAlignment = alignof(std::max_align_t);
  auto* scratch = static_cast<ZlibScratch*>(opaque);
  // Rounds up so that the next block starts aligned too: with an alignment of 16, a request for
  // 100 bytes takes 112.
  const size_t bytes = (size_t{items} * size + kAlignment - 1) / kAlignment * kAlignment;
  if (bytes > scratch->arena.size() - scratch->used) return Z_NULL;
  void* result = scratch->arena.data() + scratch->used;
  scratch->used += bytes;
  return result;
}

// The next call reclaims the whole arena.
void FreeFunc(void* /*opaque*/, void* /*address*/) {}

z_stream MakeStream(BaseCompressor::Bytes in, std::span<uint8_t> out, ZlibScratch* scratch) {
  // The arena shares a union with the other codecs' state, so `used` may hold their leftovers
  // until it is set here.
  scratch->used = 0;
  return {.next_in = in.data(),
          .avail_in = static_cast<uInt>(in.size()),
          .next_out = out.data(),
          .avail_out = static_cast<uInt>(out.size()),
          .zalloc = AllocFunc,
          .zfree = FreeFunc,
          .opaque = scratch};
}

}  // namespace

constinit std::atomic<uint64_t> zlibDeflateCount{0};
constinit std::atomic<uint64_t> zlibInflateCount{0};

int ZLIBCompressor::Compress(Bytes in, IovSpan out, CompressorScratchMem& scratch) const {
  z_stream stream = MakeStream(in, scratch.staging, &scratch.zlib);
  const int opened =
      deflateInit2(&stream, kLevel, Z_DEFLATED, kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY);
  if (opened != Z_OK) return opened;

  const int result = deflate(&stream, Z_FINISH);
  const int closed = deflateEnd(&stream);
  // Z_OK here means that staging filled up before the stream ended. It is 0, which the caller
  // would take for a length, so it becomes an error.
  if (result != Z_STREAM_END) return result == Z_OK ? Z_BUF_ERROR : result;
  if (closed != Z_OK) return closed;

  const int length = Place(Bytes(scratch.staging).first(stream.total_out), in.size(), out);
  if (length >= 0) ++zlibDeflateCount;
  return length;
}

int ZLIBCompressor::Decompress(IovSpan in, uint8_t* out, size_t outLen,
                               CompressorScratchMem& scratch) const {
  z_stream stream = MakeStream(Source(in, scratch), {out, CompressChunkSize}, &scratch.zlib);
  if (const int opened = inflateInit(&stream); opened != Z_OK) return opened;

  const int result = inflate(&stream, Z_FINISH);
  const int closed = inflateEnd(&stream);
  // Z_NEED_DICT is positive and would pass for a byte count. Z_BUF_ERROR with no input left means
  // a truncated stream; with input left it means more than a chunk of output, and is returned as
  // it is.
  if (result == Z_NEED_DICT || (result == Z_BUF_ERROR && stream.avail_in == 0)) return Z_DATA_ERROR;
  if (result != Z_STREAM_END) return result;
  if (closed != Z_OK) return closed;
  if (stream.total_out < outLen) return -kErrBadBlock;

  ++zlibInflateCount;
  return static_cast<int>(outLen);
}

}  // namespace vorn::fs
