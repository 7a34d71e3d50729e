#pragma once

#include "base/status.h"
#include "file/paths/door_path.h"

namespace vorn::fs {

// Removes a file, a symbolic link or a directory, which must be empty unless `recursive` is set.
// For Java a tree is removed page by page, and a removal whose reply was lost counts as done.
Status remove(DoorPath& at, bool recursive);

// Removes everything below a directory, which stays. EINVAL for anything but a directory.
Status removeRecursive(DoorPath& at);

}  // namespace vorn::fs
