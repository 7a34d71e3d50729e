#pragma once

#include <cstdint>
#include <string_view>

#include "rowfmt/byte_reader.h"
#include "rowfmt/cell/cell_entry.h"

namespace vorn::fs {

// A pull parser's place in a cell stream, and the token that it has just read. Qualifiers and
// payloads point into the stream.
struct RowColParseCtx {
  enum class State { kStart, kVersionBase, kColumn, kValue, kEnd };

  ByteReader reader;

  // What an 8-byte time leaves unsaid: entry time, uniquifier, and the cell time that stands in for
  // kRowColDefaultVersion. The input rank is stamped on every time.
  RowColTime defaults = {.cell_time = kRowColDefaultVersion};

  State state = State::kStart;
  int64_t base_time = 0;  // Of the latest version-base entry; 0 while times have 8 bytes.

  std::string_view qualifier;  // Of the current column.
  CellEntry entry;             // In state kValue.
  bool last = false;           // In state kValue: the entry closes its column.
};

// Reads the next token. After kRowColError the context is of no further use.
[[nodiscard]] int RowColParseNext(RowColParseCtx& ctx);

}  // namespace vorn::fs
