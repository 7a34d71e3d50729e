#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/scope_guard.h"

namespace vorn::fs {

Result<UniqueFd> OpenFd(const std::string& path, int flags, mode_t mode) {
  const int fd = TEMP_FAILURE_RETRY(open(path.c_str(), flags | O_CLOEXEC, mode));
  if (fd < 0) return Status::FromErrno();
  return UniqueFd(fd);
}

Result<std::string> ReadAll(int fd, size_t limit) {
  std::string content;
  char buffer[4096];
  while (true) {
    const ssize_t count = TEMP_FAILURE_RETRY(read(fd, buffer, sizeof(buffer)));
    if (count < 0) return Status::FromErrno();
    if (count == 0) return content;
    content.append(buffer, count);
    if (content.size() > limit) return Status(EFBIG);
  }
}

Result<std::string> ReadWholeFile(const std::string& path, size_t limit) {
  VORN_ASSIGN(const UniqueFd fd, OpenFd(path, O_RDONLY));
  return ReadAll(fd.get(), limit);
}

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = TEMP_FAILURE_RETRY(write(fd, bytes.data(), bytes.size()));
    if (count < 0) return Status::FromErrno();
    bytes.remove_prefix(count);
  }
  return Status::Ok();
}

Status WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode) {
  std::string temporary = path + ".XXXXXX";
  const UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return Status::FromErrno();
  ScopeGuard discard([&] { unlink(temporary.c_str()); });

  VORN_TRY(WriteAll(fd.get(), content));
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
  return FileStamp{status.st_mtim.tv_sec, status.st_mtim.tv_nsec, status.st_size, status.st_ino};
}

}  // namespace vorn::fs
