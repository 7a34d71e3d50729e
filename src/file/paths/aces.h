#pragma once

#include <optional>
#include <string_view>

#include "base/status.h"
#include "file/paths/door_path.h"

// A file's access-control entries. For C a chain of symbolic links at the end of the path is
// followed, and only regular files and directories are changed; anything else is EINVAL. For Java
// the path names the link itself.

namespace vorn::fs {

class FileACE;
class FileACEs;

inline constexpr int kMaxSymlinkHeight = 8;

// An access type that the schema lacks is not parsed, and would pass for the default.
bool HasKnownType(const FileACE& ace);

// Leaves `aces` empty for a file without entries. EIO if the stored ones cannot be parsed.
Status getAces(DoorPath& at, FileACEs* aces);

struct SetAceOptions {
  bool replace_all = false;  // Otherwise a file keeps its entries of the types that are not given.

  // Also everything below a directory, up to the first failure. Links met there are left alone.
  bool recursive = false;

  // A file whose stored entries the server may share.
  std::optional<std::string_view> hint_path = {};
};

// Stores one entry of each known access type, the last that is given, in ascending order of type.
Status setAce(DoorPath& at, const FileACEs& aces, const SetAceOptions& options);

Status delAce(DoorPath& at);

}  // namespace vorn::fs
