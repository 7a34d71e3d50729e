#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "cldb/volume_roots.h"
#include "file/names/walk_cursor.h"

// How a walk gets past a link. In both, the cursor stands in the link's directory and its next name
// is the link's.

namespace vorn::fs {

class AttrMsg;
class VorClient;

// Puts the target in the place of the link's name. kErrCrossCluster sets `trail_path`.
Status ProcessSymLinkInResponse(VorClient& client, const Fid& link,
                                std::optional<std::string_view> user_name, WalkCursor* cursor,
                                std::string* trail_path);

// Advances to the root of the link's volume.
Result<VolumeRoot> ProcessVolLinkInResponse(VorClient& client, const AttrMsg& link,
                                            WalkCursor* cursor);

// `path` with the names that the cursor has left.
std::string AddTrailPath(std::string_view path, const WalkCursor& cursor);

}  // namespace vorn::fs
