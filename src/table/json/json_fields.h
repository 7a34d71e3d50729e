#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "table/json/json_ops.h"

namespace vorn::fs {

class TableSchema;

// The table's schema snapshot with its JSON maps, or the failure after `failureLine` (with one %d,
// the code) on standard output: the schema cache's code, or EINVAL when it gave none.
Result<std::shared_ptr<const TableSchema>> JsonMaps(Inode& table, const char* failureLine);

// The family of each field path (GetFamilyNameAndId), sorted by family id; the first failure.
Result<std::vector<JsonFamilyOfPath>> ResolveFieldPaths(Inode& table, Arena& arena,
                                                        std::span<const std::string_view> fields);

}  // namespace vorn::fs
