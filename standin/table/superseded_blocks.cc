#include "standin/table/superseded_blocks.h"

#include "rowfmt/cell/parsed_row.h"

namespace vorn::standin::table {
namespace {

// Whether every column of the block is among `columns`.
bool OnlyThese(const std::string& block, const std::set<std::string>& columns) {
  fs::ParsedRow parsed;
  parsed.Clear(block.data());
  if (fs::RowColDecoder(fs::RowColToParsedRow).Decode(block, &parsed) != 0) return false;
  for (const fs::ParsedRow::Column& column : parsed.columns) {
    const std::string name(parsed.base + column.qualifier_offset, column.qualifier_length);
    if (name.empty() || !columns.contains(name)) return false;
  }
  return !parsed.columns.empty();
}

}  // namespace

void DropSupersededBlocks(StoredRow& row, int32_t cfid, const std::set<std::string>& columns) {
  if (row.blocks.size() < 2) return;
  const size_t newest = row.blocks.size() - 1;
  std::vector<StoredBlock> kept;
  kept.reserve(row.blocks.size());
  for (size_t i = 0; i < row.blocks.size(); ++i) {
    StoredBlock& block = row.blocks[i];
    if (i != newest && block.cfid == cfid && OnlyThese(block.bytes, columns)) continue;
    kept.push_back(std::move(block));
  }
  row.blocks = std::move(kept);
}

}  // namespace vorn::standin::table
