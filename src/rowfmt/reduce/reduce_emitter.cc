/*
 * Runs one entry behind its caller: an entry is held until the next one, or the end of the column,
 * shows whether it is the last. A column's first entry brings out its header, preceded in a row's
 * first column by the version base, the row deletes and the row marker.
 */
#include "rowfmt/reduce/reduce_emitter.h"

namespace vorn::fs {

void ReduceEmitterV2::Add(const CellEntry& entry) {
  if (pending_) {
    WriteEntry(*pending_, /*last=*/false);
  } else {
    WriteColumnStart();
  }
  pending_ = entry;
}

void ReduceEmitterV2::EndColumn() {
  if (pending_) WriteEntry(*pending_, /*last=*/true);
  pending_.reset();
}

void ReduceEmitterV2::EndRow() {
  // A base time alone makes no row: without columns and deletes, nothing is written.
  if (!row_started_ && !options_.row_deletes.empty()) EmitterFlushRowDel(/*ends_row=*/true);
}

void ReduceEmitterV2::WriteColumnStart() {
  if (!row_started_) {
    EmitterFlushRowDel(/*ends_row=*/false);
    WriteCellTag(writer_, CellKind::kRowMarker, /*last=*/true);
  }
  WriteColumnHeader(writer_, qualifier_);
}

void ReduceEmitterV2::EmitterFlushRowDel(bool ends_row) {
  row_started_ = true;
  if (options_.base_time) {
    WriteCellTag(writer_, CellKind::kVersionBase, /*last=*/false);
    writer_.WriteNumber(*options_.base_time, sizeof(int64_t));
  }
  for (const RowColTime& time : options_.row_deletes) {
    // Compares addresses, not values, so of two equal deletes only the final one closes the row.
    const bool last = ends_row && &time == &options_.row_deletes.back();
    WriteEntry({.kind = CellKind::kDelete, .time = time}, last);
  }
}

void ReduceEmitterV2::WriteEntry(const CellEntry& entry, bool last) {
  WriteCellTag(writer_, entry.kind, last);
  WriteCellTime(writer_, entry.time, options_.base_time);
  writer_.Write(entry.payload);

  if (options_.time_range != nullptr) options_.time_range->Widen(entry.time.cell_time);
  if (options_.meta != nullptr && IsDelete(entry.kind)) options_.meta->has_delete = true;
}

}  // namespace vorn::fs
