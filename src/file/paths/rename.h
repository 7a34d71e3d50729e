#pragma once

#include <string_view>

#include "base/status.h"
#include "file/paths/door_path.h"

namespace vorn::fs {

// Gives `source` the path `destination`, or moves it into that if it is a directory.
//
// For C a regular file at the destination is replaced. If the server will not replace it itself,
// it is removed and the rename sent once more, unless the source is a directory (ENOTDIR); EXDEV
// if the two lie on different clusters. For Java a rename whose reply was lost counts as done, and
// `source` gets the trail of whichever path leaves the cluster.
Status rename(DoorPath& source, std::string_view destination);

}  // namespace vorn::fs
