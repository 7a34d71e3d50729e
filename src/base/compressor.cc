/*
 * Maps codec ids to constant codec objects and checks what those take for granted about ids and
 * sizes. Working memory is the caller's or, failing that, one buffer per thread, kept under a
 * pthread key whose destructor frees it. A codec's negative result passes through unchanged.
 */
#include "base/compressor.h"

#include <pthread.h>

#include <cerrno>

#include "base/check.h"
#include "base/codec/lz4_compressor.h"
#include "base/codec/lzf.h"
#include "base/codec/scratch.h"
#include "base/codec/zlib_compressor.h"
#include "base/format.h"
#include "base/xor_crc32.h"

namespace vorn::fs {
namespace {

constexpr LZF lzfCompressor;
constexpr LZ4Compressor lz4Compressor;
constexpr ZLIBCompressor zlibCompressor;

// By codec id.
constexpr const BaseCompressor* kCodecs[] = {&lzfCompressor, &lzfCompressor, &lz4Compressor,
                                             &zlibCompressor};

void FreeScratch(void* scratch) { delete static_cast<CompressorScratchMem*>(scratch); }

pthread_key_t CreateScratchKey() {
  pthread_key_t key;
  VORN_CHECK(pthread_key_create(&key, FreeScratch) == 0);
  return key;
}

CompressorScratchMem& OrThreadScratch(CompressorScratchMem* scratch) {
  return scratch != nullptr ? *scratch : *CreateCompressScratchMem();
}

}  // namespace

const char* CompressionName(uint32_t type) {
  return type <= CompressionType::MaxVal ? CompressionNames[type] : "unknown";
}

// A key and not a thread_local object, which would be gone when an exit handler closes a file.
CompressorScratchMem* CreateCompressScratchMem() {
  // The static's initialization runs once even if several threads arrive together, so all of them
  // share one key.
  static const pthread_key_t scratchKey = CreateScratchKey();
  if (void* known = pthread_getspecific(scratchKey)) {
    return static_cast<CompressorScratchMem*>(known);
  }

  auto* scratch = new CompressorScratchMem;
  // On failure the buffer still serves this call, but the thread's next call will not find it and
  // allocates another.
  if (const int error = pthread_setspecific(scratchKey, scratch)) {
    PrintFormat(stdout, "pthread_setspecific failed %d, errno %d. Leaking memory\n", error, errno);
  }
  return scratch;
}

int Compressor::Compress(uint32_t type, const void* in, size_t inLen, IovSpan out,
                         uint16_t* compressedLen, uint32_t* checksum,
                         CompressorScratchMem* scratch) {
  if (type > CompressionType::MaxVal) return -EINVAL;
  // The upper bound also keeps input positions, at most 8191, within the 16-bit slots of the LZF
  // table.
  if (inLen == 0 || inLen > CompressChunkSize) return -E2BIG;

  const int length = kCodecs[type]->Compress({static_cast<const uint8_t*>(in), inLen}, out,
                                             OrThreadScratch(scratch));
  if (length < 0) return length;
  if (compressedLen != nullptr) *compressedLen = static_cast<uint16_t>(length);
  // Covers the compressed bytes as they lie in the vectors, not the input, so it can run only
  // after the codec has filled them.
  if (checksum != nullptr) *checksum = XorCrc32::Compute(out, 0, length);
  return 0;
}

int Compressor::Decompress(uint32_t type, IovSpan in, void* out, size_t outLen,
                           CompressorScratchMem* scratch) {
  if (type > CompressionType::MaxVal) return -EINVAL;
  // LZF reads in[0] and in.back() without a test of its own, so an empty span must stop here.
  if (in.empty() || in[0].iov_len == 0) return -E2BIG;
  return kCodecs[type]->Decompress(in, static_cast<uint8_t*>(out), outLen,
                                   OrThreadScratch(scratch));
}

}  // namespace vorn::fs
