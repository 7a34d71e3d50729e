#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "rowfmt/cell/cell_entry.h"
#include "rowfmt/reduce/reducer.h"

namespace vorn::fs {

// Writes the cell stream that a merge produces. Everything is held back until it is known what
// follows, so that a column without values, and a row without columns or deletes, leave no trace.
class ReduceEmitterV2 {
 public:
  struct Options {
    std::optional<int64_t> base_time;  // Write a version base and compact times.
    std::span<const RowColTime> row_deletes;
    CellTimeRange* time_range = nullptr;
    RowMeta* meta = nullptr;
  };

  // What `options` refers to must outlive the emitter.
  ReduceEmitterV2(const ByteSink& sink, const Options& options)
      : writer_(sink), options_(options) {}

  void BeginColumn(std::string_view qualifier) { qualifier_ = qualifier; }
  void Add(const CellEntry& entry);
  void EndColumn();
  void EndRow();

 private:
  void WriteColumnStart();
  // Writes the version base, if any, and the row deletes, the last closing the row if `ends_row`.
  void EmitterFlushRowDel(bool ends_row);
  void WriteEntry(const CellEntry& entry, bool last);

  ByteWriter writer_;
  Options options_;
  bool row_started_ = false;
  std::string_view qualifier_;
  std::optional<CellEntry> pending_;
};

}  // namespace vorn::fs
