#pragma once

// Small local files: settings, tickets, tokens. Everything is opened close-on-exec.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "base/unique_fd.h"

namespace vorn::fs {

Result<UniqueFd> OpenFd(const std::string& path, int flags, mode_t mode = 0600);

// Reads to the end. EFBIG if there are more than `limit` bytes.
Result<std::string> ReadAll(int fd, size_t limit = SIZE_MAX);
Result<std::string> ReadWholeFile(const std::string& path, size_t limit = SIZE_MAX);

Status WriteAll(int fd, std::string_view bytes);

// Makes `path` a file with exactly this content and mode. The bytes go to a new file beside it,
// under a name that nobody can have planted, which then takes its place: a reader sees the old
// content or the new, and a link at `path` is replaced, not followed.
Status WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode = 0600);

// Tells one version of a file from another, also within one second.
struct FileStamp {
  int64_t mtime_seconds = 0;
  int64_t mtime_nanos = 0;
  int64_t size = 0;
  uint64_t inode = 0;

  bool operator==(const FileStamp&) const = default;
};

Result<FileStamp> StampOfFile(const std::string& path);

}  // namespace vorn::fs
