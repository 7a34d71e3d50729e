#include "standin/table/row_reader.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "base/arena.h"
#include "rowfmt/byte_writer.h"
#include "rowfmt/doc/document_writer.h"
#include "rowfmt/reduce/binary_reducer.h"
#include "rowfmt/reduce/json_reducer.h"

namespace vorn::standin::table {
namespace {

const fs::Qualifier* Wanted(const fs::RowConstraint& constraint, int32_t cfid) {
  for (const fs::Qualifier& qualifier : constraint.qualifiers()) {
    if (qualifier.cfid() == cfid) return &qualifier;
  }
  return nullptr;
}

fs::Result<std::string> MergeCells(std::span<const fs::ReducerInput> inputs,
                                   const fs::RowConstraint& constraint,
                                   const fs::Qualifier* qualifier) {
  fs::BinaryReduceOptions options;
  options.max_versions = constraint.maxversions();
  if (constraint.has_minstamp()) options.min_cell_time = constraint.minstamp();
  if (constraint.has_maxstamp()) options.max_cell_time = constraint.maxstamp();
  options.keep_deletes = constraint.getdeletes();
  if (qualifier != nullptr) {
    for (const std::string& column : qualifier->columns()) options.columns.push_back(column);
    std::ranges::sort(options.columns);
  }
  std::string merged;
  if (fs::BinaryRowColReducerV2(std::move(options))
          .Reduce(inputs, nullptr, fs::AppendBytes(&merged)) < 0) {
    return fs::Status(EINVAL);
  }
  return merged;
}

// A single version is returned as it was put, which may be compressed by the client.
fs::Result<std::string> MergeDocuments(std::span<const fs::ReducerInput> inputs,
                                       const fs::RowConstraint& constraint) {
  if (inputs.size() == 1) return std::string(inputs.front().bytes);
  fs::Arena arena;
  fs::JsonRCRV2 reducer({.keep_deletes = constraint.getdeletes()});
  const fs::Result<fs::Document*> document = reducer.ReduceJson(arena, inputs);
  if (!document.ok()) return fs::Status(EINVAL);
  std::string merged;
  if (*document == nullptr) return merged;
  fs::ByteWriter writer(fs::AppendBytes(&merged));
  if (!fs::RowColSerialize(**document, writer).ok()) return fs::Status(EINVAL);
  return merged;
}

}  // namespace

fs::Result<std::vector<FamilyBlock>> ReadRow(const TableRecord& table, const StoredRow& row,
                                             const fs::RowConstraint& constraint) {
  std::map<int32_t, std::vector<fs::ReducerInput>> versions;  // Newest first.
  for (auto block = row.blocks.rbegin(); block != row.blocks.rend(); ++block) {
    versions[block->cfid].push_back(
        {block->bytes, {.entry_time = block->put_time, .is_set = true}});
  }
  const bool all = constraint.qualifiers().empty() || constraint.readallcfs();
  std::vector<FamilyBlock> families;
  for (const auto& [cfid, inputs] : versions) {
    const fs::Qualifier* qualifier = Wanted(constraint, cfid);
    if (!all && qualifier == nullptr) continue;
    VORN_ASSIGN(std::string merged, table.attr.isjson()
                                        ? MergeDocuments(inputs, constraint)
                                        : MergeCells(inputs, constraint, qualifier));
    if (!merged.empty()) families.push_back({cfid, std::move(merged)});
  }
  return families;
}

}  // namespace vorn::standin::table
