/*
 * Opens, reads, replaces and stamps small files, reporting failures as errno-based statuses.
 * ReadWholeFile opens the file, checks its type on the descriptor and then reads under a size
 * limit. WriteFileAtomically fills a temporary file and renames it over the target. UniqueFd
 * closes the descriptors on every path.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/scope_guard.h"
#include "base/trace.h"

namespace vorn::fs {

Result<UniqueFd> OpenFd(const std::string& path, int flags, mode_t mode) {
  const int fd = TEMP_FAILURE_RETRY(open(path.c_str(), flags | O_CLOEXEC, mode));
  if (fd < 0) return Status::FromErrno();
  return UniqueFd(fd);
}

Result<struct stat> StatOfRegularFile(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return Status::FromErrno();
  if (S_ISDIR(info.st_mode)) return Status(EISDIR);
  // A device states no length, and one such as /dev/zero never ends: past every limit.
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return Status(EFBIG);
  if (!S_ISREG(info.st_mode)) return Status(EINVAL);
  return info;
}

Result<UniqueFd> OpenFileToRead(const std::string& path) {
  // O_NONBLOCK lets the open of a pipe return at once; a regular file ignores it.
  VORN_ASSIGN(UniqueFd fd, OpenFd(path, O_RDONLY | O_NONBLOCK));
  // Checks the open descriptor, not the path, so the file that was checked is the one that gets
  // read.
  if (const Result<struct stat> info = StatOfRegularFile(fd.get()); !info.ok()) {
    VORN_ERROR(Client, "%s is not a regular file, not read", path);
    return info.status();
  }
  return fd;
}

namespace {

Result<std::string> ReadAll(int fd, size_t limit) {
  std::string content;
  char buffer[4096];
  while (true) {
    const ssize_t count = TEMP_FAILURE_RETRY(read(fd, buffer, sizeof(buffer)));
    if (count < 0) return Status::FromErrno();
    if (count == 0) return content;
    content.append(buffer, count);
    // Tested after the append, so exactly `limit` bytes pass and the string exceeds the limit by
    // at most one buffer.
    if (content.size() > limit) return Status(EFBIG);
  }
}

}  // namespace

Result<std::string> ReadOpenedFile(int fd, const std::string& path, size_t limit) {
  // The size is only a first test: a file may grow while it is read, or not know its size.
  struct stat info;
  // Starts as EFBIG so that a file skipped for its size reaches the same log line as one that
  // outgrew the limit. A failed fstat leaves the decision to ReadAll.
  Result<std::string> content = Status(EFBIG);
  if (fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_size) <= limit) {
    content = ReadAll(fd, limit);
  }
  if (content.status() == EFBIG) {
    VORN_ERROR(Client, "%s is larger than %zu bytes, not read", path, limit);
  }
  return content;
}

Result<std::string> ReadWholeFile(const std::string& path, size_t limit) {
  VORN_ASSIGN(const UniqueFd fd, OpenFileToRead(path));
  return ReadOpenedFile(fd.get(), path, limit);
}

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = TEMP_FAILURE_RETRY(write(fd, bytes.data(), bytes.size()));
    if (count < 0) return Status::FromErrno();
    // A write may take only part: if 4 of 10 bytes go out, the loop continues with the other 6.
    bytes.remove_prefix(count);
  }
  return Status::Ok();
}

Status WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode) {
  std::string temporary = path + ".XXXXXX";
  // mkostemp puts the chosen name into `temporary`, which the guard and the rename then use. Being
  // in the same directory keeps the rename within one file system.
  const UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return Status::FromErrno();
  ScopeGuard discard([&] { unlink(temporary.c_str()); });

  VORN_TRY(WriteAll(fd.get(), content));
  // The order matters: mode and data are settled before the rename makes the file visible under
  // `path`. On failure errno is read before the guard's unlink can change it.
  if (fchmod(fd.get(), mode) != 0 || fsync(fd.get()) != 0 ||
      std::rename(temporary.c_str(), path.c_str()) != 0) {
    return Status::FromErrno();
  }
  discard.Dismiss();
  return Status::Ok();
}

Result<FileStamp> StampOfFile(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return Status::FromErrno();
  // The inode tells a file swapped in by rename from the old one even where size and time agree.
  return FileStamp{status.st_mtim.tv_sec, status.st_mtim.tv_nsec, status.st_size, status.st_ino};
}

}  // namespace vorn::fs
