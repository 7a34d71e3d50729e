#pragma once

#include <string_view>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "file/names/directory_maker.h"

namespace vorn::fs {
class VorClient;
}

namespace vorn::fs::jni {

// The names of a relative path, without the empty ones that a leading, a doubled or a final slash
// would give.
std::vector<std::string_view> Components(std::string_view path);

struct WalkedDirectories {
  Result<Fid> last;      // The last directory, or the failure.
  bool existed = false;  // Whether the last one was there already.
};

// Enters or makes each of the directories `names`, each in the one before, the first in `start`.
// A directory that exists counts as made, as does a link to one. A name that something else has
// is ENOTDIR, or `taken_at_end` for the last name: no walk goes on in a directory that it did not
// reach. As the current identity; waits.
WalkedDirectories MakeDirectories(VorClient& client, const Fid& start,
                                  const std::vector<std::string_view>& names,
                                  const MkdirOptions& options, Status taken_at_end);

}  // namespace vorn::fs::jni
