#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "rowfmt/byte_writer.h"
#include "rowfmt/cell/cell_entry.h"

namespace vorn::fs {

class Arena;
class Document;
struct JsonRCRV2Callbacks;

// What a merge tells its caller about the result.
struct RowMeta {
  bool compact_times = false;       // Cells: the output uses the compact time form.
  bool has_delete = false;          // Cells: a delete was written. Documents: the whole is deleted.
  bool has_delete_markers = false;  // Documents: a field is a delete marker.
};

// The lowest and the highest of the times that merges have seen.
struct CellTimeRange {
  int64_t lowest = INT64_MAX;
  int64_t highest = INT64_MIN;

  void Widen(int64_t time) {
    lowest = std::min(lowest, time);
    highest = std::max(highest, time);
  }
};

// One stored version of a row.
struct ReducerInput {
  std::string_view bytes;
  RowColTime time;  // If `is_set`: stands in for the times that the bytes leave out.
};

// Merges the versions of one row. Each kind of reducer answers the other kind's operations with
// kRowColError. `meta` and `callbacks` may be null.
class RowColReducerV2 {
 public:
  virtual ~RowColReducerV2() = default;

  // Merges cell streams, the most recently written first. After a failure the output is incomplete.
  [[nodiscard]] virtual int Reduce(std::span<const ReducerInput> /*inputs*/, RowMeta* /*meta*/,
                                   const ByteSink& /*sink*/) {
    return kRowColError;
  }

  // Merge documents, parsed or serialised. The result goes to the `endDoc` hooks. 0 or an errno.
  [[nodiscard]] virtual int Reduce(Arena& /*arena*/, std::span<Document*> /*documents*/,
                                   RowMeta* /*meta*/, const JsonRCRV2Callbacks* /*callbacks*/) {
    return kRowColError;
  }

  [[nodiscard]] virtual int ReduceJson(Arena& /*arena*/, std::span<const ReducerInput> /*inputs*/,
                                       const JsonRCRV2Callbacks* /*callbacks*/) {
    return kRowColError;
  }
};

}  // namespace vorn::fs
