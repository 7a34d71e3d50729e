#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class VorClient;

// The whole target of a symbolic link, read as the named user or else the current identity. Updates
// the link's access time if the server wants that.
Result<std::string> Readlink(VorClient& client, const Fid& link,
                             std::optional<std::string_view> user_name = {});

}  // namespace vorn::fs
