#pragma once

#include <string_view>

#include "base/status.h"
#include "file/inode/inode_ref.h"

namespace vorn::fs {

class VorClient;

// How the tier operations open a path: the path walk stands above this layer, which installs it.
using TierPathOpener = Result<InodeRef> (*)(VorClient& client, std::string_view path);

// Safe in a static initialiser. Until it is called, operations on a path fail with ENOSYS.
void InstallTierPathOpener(TierPathOpener opener);

Result<InodeRef> OpenTierPath(VorClient& client, std::string_view path);

}  // namespace vorn::fs
