#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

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

// Hands each value of a whole stream to `cell(qualifier, entry)` in stream order, without a list
// of columns and values: the qualifier is its column's, empty for the deletes of a row that come
// before the first column. Row markers and version bases are passed over. 0, or kRowColError for a
// malformed stream and for a value that `cell` refuses (false).
template <typename Cell>
[[nodiscard]] int RowColForEachCell(std::string_view buffer, Cell&& cell) {
  RowColParseCtx ctx{.reader = ByteReader(buffer)};
  while (RowColParseNext(ctx) == 0) {
    if (ctx.state == RowColParseCtx::State::kEnd) return 0;
    if (ctx.state != RowColParseCtx::State::kValue || ctx.entry.kind == CellKind::kRowMarker) {
      continue;
    }
    if (!cell(ctx.qualifier, std::as_const(ctx.entry))) break;
  }
  return kRowColError;
}

}  // namespace vorn::fs
