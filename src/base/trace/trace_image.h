#pragma once

// Prints a trace buffer that was saved from another process's memory. Nothing in the image or in
// the file of formats is trusted. Lines and complaints go to standard output.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/trace/gtrace_single_thread.h"

namespace vorn::fs {

class TraceImage {
 public:
  // The buffer's offsets at the time it was saved.
  struct Offsets {
    uint32_t used = 0;
    uint32_t reserved = 0;
    uint32_t last = 0;
    uint32_t wrapStart = 0;
  };

  // Reads the first `size` bytes of the file. EINVAL if it cannot, or an offset lies outside them.
  Status SetBuffer(const char* file, uint32_t size, const Offsets& offsets);

  // Prints the entries, up to one whose format is not known. An entry holds only its format's
  // address, so the file gives the formats: `lines` lines of "<address> <text>". EINVAL if it has
  // fewer, or an entry is damaged.
  Status Dump(const char* formatFile, int lines);

 private:
  struct Format {
    uintptr_t address;
    std::string text;
  };

  Status ReadFormats(const char* formatFile, int lines);
  const char* LookupFmtStr(const char* address);
  void DumpFmts() const;

  std::string entries_;
  std::vector<Format> formats_;
  size_t lookupIndex_ = 0;  // The row of the last hit, where the next search starts.
};

}  // namespace vorn::fs
