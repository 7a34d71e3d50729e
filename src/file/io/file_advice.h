#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/status.h"

namespace vorn::fs {

class Inode;
enum AdviseFileType : int;

// What is expected of a range of a file.
struct FileAdvice {
  AdviseFileType type;
  uint64_t offset = 0;
  uint64_t length = 0;         // 0 for up to the end of the file.
  bool whole_file_id = false;  // One request to the file's own id, and not one for each chunk.

  // Grants access to a fragment of tiered data.
  std::optional<std::string_view> token = {};
  uint64_t token_expiry = 0;
};

// Tells the servers that hold the range, once each and as the current identity; waits. It is only
// advice, so it fails just for want of credentials, or with EINVAL for an unknown type.
Status AdviseFile(Inode& inode, const FileAdvice& advice);

}  // namespace vorn::fs
