#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/reduce/reducer.h"
#include "standin/table/table_store.h"

namespace vorn::standin::table {

class RowFilter;

// The blocks of one family as a read returns them.
struct FamilyBlock {
  int32_t cfid = 0;
  std::string bytes;
};

// A stored row as `constraint` asks for it: of each wanted family (every family when the
// constraint names none or asks for all) the versions merged by the reducer of the table's kind,
// in the order of the family ids. Binary families keep the constraint's columns, versions, time
// range and, if asked, deletes; document families are projected on the constraint's field paths,
// or on the id alone. A family with nothing left is left out. When `filter` is given, a row that
// it does not pass has nothing, and of one that it passes only what it keeps. EINVAL when the
// stored versions do not merge.
fs::Result<std::vector<FamilyBlock>> ReadRow(const TableRecord& table, std::string_view key,
                                             const StoredRow& row,
                                             const fs::RowConstraint& constraint,
                                             RowFilter* filter = nullptr);

// The length of one family's merged bytes in a row that AppendRow wrote.
struct FamilyLength {
  int32_t cfid = 0;
  size_t length = 0;
};

// ReadRow without a filter, the families' bytes appended to `plain` one after another and their
// lengths in `families`. On failure nothing is appended. With `keep`, a plain read whose merge is
// not the row's blocks keeps a copy of it in the row for the next such read: for a get, whose
// rows are read again and again, where a scan reads each once.
fs::Status AppendRow(const TableRecord& table, std::string_view key, const StoredRow& row,
                     const fs::RowConstraint& constraint, std::string* plain,
                     std::vector<FamilyLength>* families, bool keep = false);

// The merge of one stored version of a binary family for a read without columns, time range or
// deletes, as the family's reducer writes it, appended to `out`: its cells in order up to
// `max_versions` of each column, those that a put left untimed with the time of `input`. False,
// with nothing appended, for a version that holds deletes or does not parse, which only the
// reducer can merge.
bool MergeOneVersion(const fs::ReducerInput& input, int32_t max_versions, std::string* out);

// Whether the row as a plain read finds it passes `filter`, as the condition of an update. A row
// that is missing (`row` null) or has nothing left is one that does not exist.
fs::Result<bool> RowPasses(const TableRecord& table, std::string_view key, const StoredRow* row,
                           RowFilter& filter);

}  // namespace vorn::standin::table
