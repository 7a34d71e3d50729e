#pragma once

#include <cstdint>

#include "base/fid.h"
#include "base/status.h"
#include "file/inode/inode_ref.h"

namespace vorn::fs {

class Inode;

// Opens a back-end file of `inode`'s tiered data. ENODEV for a container that was recently found
// down, whose failed attribute lookup marks it so; ENOENT for a file of an erasure-coded tier that
// is shorter than `stripe_depth` (0 for other tiers), or that cannot be opened. `who` names the
// caller in the log.
Result<InodeRef> OpenBackendFile(Inode& inode, const Fid& fid, uint64_t stripe_depth,
                                 const char* who);

}  // namespace vorn::fs
