/*
 * Builds a ParsedRow from the decoder's call-backs, with the row passed as the context. A column
 * token opens a Column; each time token then appends a Value and counts it in the newest Column,
 * and the delete or payload call-back that follows completes that Value. Clear has to run first
 * with the start of the same buffer, since offsets are pointer differences from `base`.
 */
#include "rowfmt/cell/parsed_row.h"

namespace vorn::fs {
namespace {

constexpr size_t kInitialRecords = 10;

ParsedRow& RowOf(void* context) { return *static_cast<ParsedRow*>(context); }

void RowColToParsedColumn(void* context, std::string_view qualifier) {
  ParsedRow& row = RowOf(context);
  row.columns.push_back({.qualifier_offset = static_cast<int32_t>(qualifier.data() - row.base),
                         .qualifier_length = static_cast<int32_t>(qualifier.size())});
  row.column_pending = true;
}

void RowColToParsedVal(void* context, const RowColTime& time, bool last) {
  ParsedRow& row = RowOf(context);
  // No column is open when a row delete comes ahead of the first qualifier. The flag stays false
  // here, so a second such delete gets another Column instead of joining this one.
  if (!row.column_pending) row.columns.emplace_back();
  ++row.columns.back().num_values;
  row.values.push_back({.cell_time = time.cell_time});
  if (last) row.column_pending = false;
}

void RowColToParsedBin(void* context, std::string_view value) {
  ParsedRow& row = RowOf(context);
  row.values.back().offset = static_cast<int32_t>(value.data() - row.base);
  row.values.back().length = static_cast<int32_t>(value.size());
}

void RowColToParsedDel(void* context) { RowOf(context).values.back().is_delete = true; }

void RowColToParsedDelExact(void* context) { RowOf(context).values.back().is_delete_exact = true; }

}  // namespace

void ParsedRow::Clear(const char* row_data) {
  base = row_data;
  columns.clear();
  columns.reserve(kInitialRecords);
  values.clear();
  values.reserve(kInitialRecords);
  column_pending = false;
}

const RowColDecoder::TokenCallbacks RowColToParsedRow = {
    .column = RowColToParsedColumn,
    .value_time = RowColToParsedVal,
    .delete_all = RowColToParsedDel,
    .binary = RowColToParsedBin,
    .delete_exact = RowColToParsedDelExact,
};

}  // namespace vorn::fs
