#pragma once

#include <optional>
#include <string_view>

#include "base/status.h"
#include "file/paths/door_path.h"

namespace vorn::fs {

class GetXAttrResponse;

// Reads an extended attribute; of a symbolic link, its own. With `server_index` this one request
// goes to the server at that position in the container's list. Only a failed lookup is logged.
Status GetXAttr(DoorPath& at, std::string_view name, GetXAttrResponse* reply,
                std::optional<int> server_index = {});

}  // namespace vorn::fs
