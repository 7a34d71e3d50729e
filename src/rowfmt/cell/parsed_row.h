#pragma once

#include <cstdint>
#include <vector>

#include "rowfmt/cell/rowcol_decoder.h"

namespace vorn::fs {

// A flat index of one row's cells. Offsets count from `base`. The values of a column follow those
// of the columns before it; each row delete has a column of its own with an empty qualifier.
struct ParsedRow {
  struct Column {
    int32_t qualifier_offset = 0;
    int32_t qualifier_length = 0;
    int32_t num_values = 0;

    bool operator==(const Column&) const = default;
  };

  struct Value {
    int32_t offset = 0;
    int32_t length = 0;
    int64_t cell_time = 0;
    bool is_delete = false;
    bool is_delete_exact = false;

    bool operator==(const Value&) const = default;
  };

  // Makes ready for the row that begins at `row_data`, keeping the memory.
  void Clear(const char* row_data);

  const char* base = nullptr;
  std::vector<Column> columns;
  std::vector<Value> values;
  bool column_pending = false;  // The last value of the last column is still to come.
};

// Fills the ParsedRow given to Decode as its context. An external-file value fails the decode.
extern const RowColDecoder::TokenCallbacks RowColToParsedRow;

}  // namespace vorn::fs
