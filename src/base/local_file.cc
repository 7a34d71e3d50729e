/*
 * Wraps the POSIX file calls stat, read and write, and turns a failing call's errno into a Status
 * at once.
 */
#include "base/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.h"

namespace vorn::fs {

Result<FileStamp> StampOfFile(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return Status::FromErrno();
  return FileStamp{status.st_mtim.tv_sec, status.st_mtim.tv_nsec, status.st_size, status.st_ino};
}

Result<std::string> ReadWholeFile(const std::string& path) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Status::FromErrno();

  std::string content;
  char buffer[4096];
  while (true) {
    const ssize_t size = read(fd.get(), buffer, sizeof(buffer));
    // End of file is the one successful way out. A read interrupted by a signal (EINTR) matches
    // none of the three tests and is tried again.
    if (size == 0) return content;
    if (size > 0) content.append(buffer, size);
    if (size < 0 && errno != EINTR) return Status::FromErrno();
  }
}

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t size = write(fd, bytes.data(), bytes.size());
    // If write takes 4 of 10 bytes, the view keeps the last 6 for the next round.
    if (size > 0) bytes.remove_prefix(size);
    if (size < 0 && errno != EINTR) return Status::FromErrno();
  }
  return Status::Ok();
}

}  // namespace vorn::fs
