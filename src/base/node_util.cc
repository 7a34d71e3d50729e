/*
 * Gathers three independent services: the process's memory figures from /proc, the roll-over of a
 * log file by size, and the node's properties from a protobuf file. They share no state. The first
 * and second report errors as errno values, whereas the third falls back to defaults.
 */
#include "base/node_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/environment.h"
#include "base/error_text.h"
#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/trace/log_stream.h"
#include "proto/common.pb.h"

namespace vorn::fs {

int GetVMInfo(VMInfo* info) {
  *info = {};
  const std::string path = StrFormat("/proc/%d/status", getpid());
  const Result<std::string> text = ReadWholeFile(path);
  if (!text.ok()) {
    PrintFormat(stderr, "Unable to open %s. %s, %d.", path, text.status(), text.code());
    return text.code();
  }

  for (const std::string_view line : Split(*text, '\n')) {
    const std::vector<std::string_view> words = Tokenize(line);
    if (words.size() < 2) continue;
    // For "VmRSS: 1234 kB" the second word gives 1234 and the unit is ignored. A word that is no
    // number counts as 0.
    const uint64_t number = ParseNumber<uint64_t>(words[1]).value_or(0);
    if (words[0] == "VmData:") info->vmData = number;
    if (words[0] == "VmRSS:") info->vmRss = number;
  }
  return 0;
}

int CheckLogFileRollOver(const char* path, int64_t maxSizeMiB, int numFiles, FILE* stream,
                         FILE* secondStream) {
  if (path == nullptr) return 0;
  struct stat info;
  if (stat(path, &info) != 0) return errno;
  // Compares whole MiB, rounded down. With fewer than two files allowed there is no room for an
  // old copy, so the log just grows.
  if (info.st_size >> 20 < maxSizeMiB || numFiles < 2) return 0;

  // Older copies move first, since the rename below would replace an existing path.1.
  RenameOldLogFiles(path, numFiles);
  std::rename(path, StrFormat("%s.%d", path, 1).c_str());
  for (FILE* reopened : {stream, secondStream}) {
    if (reopened != nullptr && std::freopen(path, "a+", reopened) == nullptr) return errno;
  }
  return 0;
}

NodeProperties GetNodeProperties() {
  const std::string name = VornClusterDefaults().nodepropsfilename();
  const std::string path = StrFormat("%s%s%s", VornHome(), "/server/data/", name);
  const Result<UniqueFd> fd = OpenFd(path, O_RDONLY);
  if (!fd.ok()) {
    PrintFormat(stderr, "error opening %s. Using default, err=%s\n", path, fd.status());
    return {};
  }

  struct stat info;
  if (fstat(fd->get(), &info) != 0) {
    PrintFormat(stderr, "stat on file %s returned error: %s. Using default", path,
                ErrorText(errno));
    return {};
  }

  // The size comes from fstat on this same descriptor, so it describes the opened file even if the
  // path has been replaced since.
  const Result<std::string> bytes = ReadAll(fd->get(), info.st_size);
  if (!bytes.ok()) {
    PrintFormat(stderr, "Could not read %s. Using default. err=%s\n", path, bytes.status());
    return {};
  }

  NodeProperties properties;
  if (!properties.ParseFromString(*bytes)) {
    PrintFormat(stderr, "Could not parse nodeProperties. %s might be corrupted, Using default\n",
                name);
    // `properties` may be partly filled after a failed parse, so it is not returned.
    return {};
  }
  return properties;
}

bool GetNodeIsFips() { return GetNodeProperties().isfips(); }

}  // namespace vorn::fs
