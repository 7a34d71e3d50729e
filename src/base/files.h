#pragma once

// Small local files: settings, tickets, tokens. Everything is opened close-on-exec.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "base/unique_fd.h"

namespace vorn::fs {

// The most that a file read whole may hold. Far above any real one, they only keep a file that
// never ends, or a huge one planted under a known name, from filling the process's memory.
inline constexpr size_t kMaxSettingsFileSize = size_t{64} << 20;
inline constexpr size_t kMaxTicketFileSize = size_t{16} << 20;  // ticket and key files

Result<UniqueFd> OpenFd(const std::string& path, int flags, mode_t mode = 0600);

// The status of an open file that is to be read: EISDIR for a directory, EFBIG for a device (it may
// never end), EINVAL for anything else that is not a regular file (a pipe, a socket).
Result<struct stat> StatOfRegularFile(int fd);

// Opens a file only to read it, following links. A pipe planted under the name does not hold the
// caller up, and what StatOfRegularFile refuses is refused, with a line in the log, before a byte
// is read.
Result<UniqueFd> OpenFileToRead(const std::string& path);

// Reads to the end. EFBIG if there are more than `limit` bytes: a file whose size is already above
// it is not read at all. An EFBIG is logged under the name `path`.
Result<std::string> ReadOpenedFile(int fd, const std::string& path, size_t limit);

// OpenFileToRead, then ReadOpenedFile.
Result<std::string> ReadWholeFile(const std::string& path, size_t limit = kMaxSettingsFileSize);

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
