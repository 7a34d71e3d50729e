#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vorn::fs {

// Where a trace buffer's lines go: a standard stream, a caller's stream, or a log file that
// rotates. Only a file that it opened itself is ever buffered, rotated or closed. Failures are
// reported on standard error and never stop the log. The owner does the locking.
class LogStream {
 public:
  // Chooses the standard stream, which is also the fallback of a file that cannot be created.
  void UseStandardStream(bool standardOutput);

  // Appends to a file; it and its older copies share the budget. EINVAL if it cannot be opened.
  Status Open(std::string_view path, uint32_t budgetMiB);

  // Writes to the caller's stream from now on, unless that is null.
  void SetFile(FILE* stream, bool setPermissions);

  void Write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream_); }
  void Flush() { std::fflush(stream_); }

  // Looks at the file's size on the first call, and from then on only once in many.
  bool IsLogFileReachedLimit();

  // True if the old file was moved away, so that what follows begins a new one.
  bool RotateLog();

 private:
  static constexpr uint32_t kCallsBetweenSizeChecks = 10000;

  struct Closer {
    void operator()(FILE* file) const { std::fclose(file); }
  };

  bool OpenFile();

  FILE* standard_ = stderr;
  FILE* stream_ = stderr;
  std::unique_ptr<FILE, Closer> file_;  // stream_, while that is a file of our own.
  std::string path_;
  uint32_t fileCount_ = 0;
  uint32_t fileLimitMiB_ = 0;
  uint32_t callsSinceSizeCheck_ = kCallsBetweenSizeChecks;
};

// Moves path.1 to path.2 and so on, so that with `path` there will be at most `fileCount` files.
void RenameOldLogFiles(const std::string& path, int fileCount);

}  // namespace vorn::fs
