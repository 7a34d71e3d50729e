#pragma once

#include <optional>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "file/names/directory_maker.h"
#include "file/paths/door_path.h"
#include "vorn/file_attr.h"
#include "vorn/readdir_options.h"

namespace vorn::fs {

// Makes the directory and returns its id. One that exists counts as made; anything else of that
// name is EEXIST.
Result<Fid> mkdirs(DoorPath& at, const MkdirOptions& directory, bool create_parents = true);

// Lists a whole directory with attributes, without "." and "..". With `fid` the path is not looked
// up, and only names the directory.
Result<std::vector<VorClntFileAttr>> readdirplus(DoorPath& at, const ReaddirOptions& options,
                                                 std::optional<Fid> fid = {});

}  // namespace vorn::fs
