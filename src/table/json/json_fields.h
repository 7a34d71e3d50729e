#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "table/json/json_ops.h"

namespace vorn::fs {

// The family of each field path (GetFamilyNameAndId), sorted by family id; the first failure.
Result<std::vector<JsonFamilyOfPath>> ResolveFieldPaths(Inode& table, Arena& arena,
                                                        std::span<const std::string_view> fields);

}  // namespace vorn::fs
