/*
 * Keeps one output stream current for a trace buffer and rotates it when it is a log file of its
 * own. Opening and rotating both end in OpenFile, which first falls back to the standard stream
 * and switches to the file only once that is open, so stream_ has a target even after a failure.
 * file_ is set only for a file opened here, and it decides whether size checks and rotation apply
 * at all. The caller asks for the size check and then for the rotation; neither starts the other.
 */
#include "base/trace/log_stream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/error_text.h"
#include "base/files.h"
#include "base/format.h"

namespace vorn::fs {
namespace {

constexpr size_t kMaxPathLength = 1012;
constexpr size_t kStreamBufferSize = 4096;
constexpr mode_t kLogFileMode = 0600;

// A budget is spread over five files, or over more if they would be larger than this.
constexpr uint32_t kMinFileCount = 5;
constexpr uint32_t kFileSizeGoalMiB = 2048;

void FlushStandardStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
}

// The descriptor is released only after fdopen has taken it over. If fdopen fails, it is still
// owned here and closes on return.
Result<FILE*> OpenForAppending(const std::string& path) {
  VORN_ASSIGN(UniqueFd fd, OpenFd(path, O_WRONLY | O_CREAT | O_APPEND, kLogFileMode));
  FILE* file = fdopen(fd.get(), "a");
  if (file == nullptr) return Status::FromErrno();
  static_cast<void>(fd.release());
  return file;
}

}  // namespace

void LogStream::UseStandardStream(bool standardOutput) {
  standard_ = standardOutput ? stdout : stderr;
  SetFile(standard_, false);
}

// A budget of 100 MiB gives 100 / 2048 = 0, raised to 5 files of 20 MiB each; 20480 MiB gives 10
// files of 2048 MiB. The limit is at least 1 MiB, so budgets below 5 MiB can be exceeded.
Status LogStream::Open(std::string_view path, uint32_t budgetMiB) {
  path_ = path.substr(0, kMaxPathLength);
  fileCount_ = std::max(budgetMiB / kFileSizeGoalMiB, kMinFileCount);
  fileLimitMiB_ = std::max(budgetMiB / fileCount_, 1u);
  callsSinceSizeCheck_ = kCallsBetweenSizeChecks;
  return OpenFile() ? Status::Ok() : Status(EINVAL);
}

void LogStream::SetFile(FILE* stream, bool setPermissions) {
  if (stream == nullptr) return;
  // This closes a file of our own, which also writes out what it had buffered.
  file_.reset();
  stream_ = stream;
  if (!setPermissions) return;

  const int fd = fileno(stream);
  if (fd < 0) {
    PrintFormat(stderr,
                "Unable to change file permissions as                     "
                "fileno operation failed on the stream");
  } else if (fchmod(fd, kLogFileMode) != 0) {
    PrintFormat(stderr, "Failed to set file permissions with err %s %d\n", ErrorText(errno), errno);
  }
}

bool LogStream::IsLogFileReachedLimit() {
  // The counter moves only while a file of our own is open. After a check the next 10000 calls
  // return at once.
  if (file_ == nullptr || callsSinceSizeCheck_++ < kCallsBetweenSizeChecks) return false;

  callsSinceSizeCheck_ = 0;
  struct stat info;
  // The size is compared in whole MiB and leaves out text still in the stream's buffer.
  return fstat(fileno(stream_), &info) == 0 && info.st_size >> 20 >= fileLimitMiB_;
}

bool LogStream::RotateLog() {
  if (file_ == nullptr) return false;
  Flush();

  // The older copies move up first, which frees the name ending in .1 for the current file.
  RenameOldLogFiles(path_, static_cast<int>(fileCount_));
  const std::string newest = StrFormat("%s.1", path_);
  const bool moved = std::rename(path_.c_str(), newest.c_str()) == 0;
  if (!moved) {
    PrintFormat(stderr, "ERROR (%s) Failed to rotate logfile %s to new logfile %s\n",
                ErrorText(errno), path_, newest);
    FlushStandardStreams();
  }
  // This also runs after a failed rename. The path is then opened for appending again, so the log
  // goes on in the same file.
  if (!OpenFile()) FlushStandardStreams();
  return moved;
}

bool LogStream::OpenFile() {
  // The old file is closed here, before the new one is opened.
  SetFile(standard_, false);
  const Result<FILE*> file = OpenForAppending(path_);
  if (!file.ok()) {
    PrintFormat(stderr, "ERROR(%s) Failed to create log file %s for trace buffer\n", file.status(),
                path_);
    std::fflush(stderr);
    return false;
  }

  file_.reset(*file);
  stream_ = *file;
  // The buffer has to be set before the first write to the stream.
  std::setvbuf(stream_, nullptr, _IOFBF, kStreamBufferSize);

  // A path such as /dev/null is not ours to close to others.
  struct stat info;
  if (fstat(fileno(stream_), &info) == 0 && S_ISREG(info.st_mode) &&
      fchmod(fileno(stream_), kLogFileMode) != 0) {
    PrintFormat(stderr, "Failed to set permissions to file %s, err %s %d\n", path_,
                ErrorText(errno), errno);
  }
  return true;
}

void RenameOldLogFiles(const std::string& path, int fileCount) {
  // Counting down keeps a copy from overwriting one that has yet to move. With 5 files, .3 goes to
  // .4, replacing the oldest, then .2 to .3 and .1 to .2. Gaps in the sequence do no harm, as
  // failed renames are ignored.
  for (int n = fileCount - 2; n >= 1; --n) {
    std::rename(StrFormat("%s.%d", path, n).c_str(), StrFormat("%s.%d", path, n + 1).c_str());
  }
}

}  // namespace vorn::fs
