/*
 * Compacts a row's block list in one pass and in place: each older block of the family is decoded,
 * and goes if its columns are all covered.
 */
#include "standin/table/superseded_blocks.h"

#include <string_view>

#include "rowfmt/cell/parsed_row.h"

namespace vorn::standin::table {
namespace {

// Whether every column of the block is among `columns`. The decoding's work area is the thread's.
bool OnlyThese(const std::string& block, const std::set<std::string, std::less<>>& columns) {
  thread_local fs::ParsedRow parsed;
  parsed.Clear(block.data());
  if (fs::RowColDecoder(fs::RowColToParsedRow).Decode(block, &parsed) != 0) return false;
  for (const fs::ParsedRow::Column& column : parsed.columns) {
    const std::string_view name(parsed.base + column.qualifier_offset, column.qualifier_length);
    if (name.empty() || !columns.contains(name)) return false;
  }
  // A block that decodes to no columns counts as not covered, so it is kept, as is one that fails
  // to decode.
  return !parsed.columns.empty();
}

}  // namespace

void DropSupersededBlocks(StoredRow& row, int32_t cfid,
                          const std::set<std::string, std::less<>>& columns) {
  if (row.blocks.size() < 2) return;
  const size_t newest = row.blocks.size() - 1;
  size_t kept = 0;
  for (size_t i = 0; i < row.blocks.size(); ++i) {
    StoredBlock& block = row.blocks[i];
    if (i != newest && block.cfid == cfid && OnlyThese(block.bytes, columns)) continue;
    // With blocks 0 to 3 and block 1 dropped, 2 moves to 1 and 3 to 2, and the resize cuts the
    // last. The test avoids moving a block onto itself.
    if (kept != i) row.blocks[kept] = std::move(block);
    ++kept;
  }
  row.blocks.resize(kept);
}

}  // namespace vorn::standin::table
