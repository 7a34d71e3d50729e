#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "file/names/directory_maker.h"
#include "file/paths/door_path.h"

// A link is not made on another cluster, through either door.

namespace vorn::fs {

// With `create_parents` the missing directories above the link are made as `parents` says.
Status createSymlink(DoorPath& link, std::string_view target, const MkdirOptions& parents,
                     bool create_parents);

// Gives the file the further name `destination`, or its own name in that if it is a directory.
// EISDIR for a directory, EEXIST if the name is taken.
Status createHardlink(DoorPath& existing, std::string_view destination);

// For C a table has a target too, which gives its file id.
Result<std::string> readlink(DoorPath& at);

}  // namespace vorn::fs
