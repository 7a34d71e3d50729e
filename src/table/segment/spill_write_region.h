#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <span>

namespace vorn::fs {

// One piece of a segment file for the caller to write at its offset. Its buffers belong to the
// writer or to the spill and stay valid until the writer's FreeMem.
struct SpillWriteRegion {
  static constexpr uint8_t kCompressed = 1 << 0;    // family data; compressionType applies
  static constexpr uint8_t kUncompressed = 1 << 1;  // plain bytes
  static constexpr uint8_t kFlush = 1 << 2;         // write out what was gathered
  static constexpr uint8_t kLast = 1 << 3;          // the segment is complete

  uint64_t offset = 0;
  uint32_t length = 0;     // 0: the step has nothing to write
  uint32_t padLength = 0;  // left unwritten up to the next 64 KiB boundary
  std::span<const iovec> iovecs;
  uint8_t flags = 0;
  uint8_t compressionType = 0;  // a FileCompressionType with kCompressed, else 0
  const char* state = "";       // the name of the step that made it
};

}  // namespace vorn::fs
