#pragma once

// Small files on the local machine. Failures are the errno of the call that failed.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vorn::fs {

// Tells one version of a file from another, also within one second.
struct FileStamp {
  int64_t mtime_seconds = 0;
  int64_t mtime_nanos = 0;
  int64_t size = 0;
  uint64_t inode = 0;

  bool operator==(const FileStamp&) const = default;
};

Result<FileStamp> StampOfFile(const std::string& path);

Result<std::string> ReadWholeFile(const std::string& path);

// Goes on after short and interrupted writes.
Status WriteAll(int fd, std::string_view bytes);

}  // namespace vorn::fs
