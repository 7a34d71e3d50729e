#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "proto/dbserver.pb.h"
#include "standin/table/table_store.h"

namespace vorn::standin::table {

// The blocks of one family as a read returns them.
struct FamilyBlock {
  int32_t cfid = 0;
  std::string bytes;
};

// A stored row as `constraint` asks for it: the versions of each wanted family merged by the
// reducer of the table's kind, in the order of the family ids. A family with nothing left is left
// out. EINVAL when the stored versions do not merge.
fs::Result<std::vector<FamilyBlock>> ReadRow(const TableRecord& table, const StoredRow& row,
                                             const fs::RowConstraint& constraint);

}  // namespace vorn::standin::table
