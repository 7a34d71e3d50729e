#pragma once

#include <string_view>

#include "base/status.h"
#include "vorn/file_attr.h"

namespace vorn::fs {

class VorClient;

// The attributes, with the file id, of the directory that holds the last component of `path`, which
// need not exist. EINVAL for a path without a slash.
Result<VorClntFileAttr> GetParentFid(VorClient& client, std::string_view path);

}  // namespace vorn::fs
