#include "security/login/replacement_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/files.h"
#include "base/format.h"

namespace vorn::fs {

ReplacementFile::ReplacementFile(std::string path)
    : path_(std::move(path)), temporary_path_(StrFormat("%s.%u", path_, getpid())) {}

ReplacementFile::~ReplacementFile() {
  if (owns_temporary_) unlink(temporary_path_.c_str());
}

Status ReplacementFile::Open() {
  if (fd_) return Status::Ok();

  // A process that had our id and died may have left one behind.
  unlink(temporary_path_.c_str());
  VORN_ASSIGN(fd_, OpenFd(temporary_path_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  owns_temporary_ = true;
  return Status::Ok();
}

Status ReplacementFile::Append(std::string_view bytes) {
  VORN_TRY(Open());
  VORN_TRY(WriteAll(fd_.get(), bytes));
  return fdatasync(fd_.get()) == 0 ? Status::Ok() : Status::FromErrno();
}

Status ReplacementFile::Close() {
  return !fd_ || close(fd_.release()) == 0 ? Status::Ok() : Status::FromErrno();
}

Status ReplacementFile::Commit() {
  VORN_TRY(Close());
  if (rename(temporary_path_.c_str(), path_.c_str()) != 0) return Status::FromErrno();
  owns_temporary_ = false;
  return Status::Ok();
}

}  // namespace vorn::fs
