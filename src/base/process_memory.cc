/*
 * Reads the process's own memory figures by scanning the text of its /proc status file for two
 * labels.
 */
#include "base/process_memory.h"

#include <unistd.h>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"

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
    // "VmData: 5120 kB" yields 5120. A label that never appears leaves its field at the 0 set on
    // entry.
    const uint64_t number = ParseNumber<uint64_t>(words[1]).value_or(0);
    if (words[0] == "VmData:") info->vmData = number;
    if (words[0] == "VmRSS:") info->vmRss = number;
  }
  return 0;
}

}  // namespace vorn::fs
