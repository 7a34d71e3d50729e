/*
 * Rolls a log file over by size: older copies move on first, which frees path.1 for the current
 * file.
 */
#include "base/log_roll_over.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/format.h"
#include "base/trace/log_stream.h"

namespace vorn::fs {

int CheckLogFileRollOver(const char* path, int64_t maxSizeMiB, int numFiles, FILE* stream,
                         FILE* secondStream) {
  if (path == nullptr) return 0;
  struct stat info;
  if (stat(path, &info) != 0) return errno;
  // The shift drops partial MiB: with a limit of 10, a file of 10,485,759 bytes counts as 9 and
  // stays.
  if (info.st_size >> 20 < maxSizeMiB || numFiles < 2) return 0;

  RenameOldLogFiles(path, numFiles);
  std::rename(path, StrFormat("%s.%d", path, 1).c_str());
  for (FILE* reopened : {stream, secondStream}) {
    if (reopened != nullptr && std::freopen(path, "a+", reopened) == nullptr) return errno;
  }
  return 0;
}

}  // namespace vorn::fs
