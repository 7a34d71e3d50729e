#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "rowfmt/byte_writer.h"
#include "rowfmt/cell/rowcol_time.h"

// The entries that a cell stream is made of. docs/row-formats.md has the grammar.

namespace vorn::fs {

// The cell-stream code returns 0 or this.
inline constexpr int kRowColError = -1;

// The low seven bits of an entry's tag.
enum class CellKind : uint8_t {
  kDelete = 0x01,  // Of the column or, before the first column, of the row.
  kRowMarker = 0x04,
  kExtFile = 0x08,
  kShortBinary = 0x10,
  kMediumBinary = 0x11,
  kLongBinary = 0x12,
  kDeleteExact = 0x14,
  kVersionBase = 0x16,
};

// In a tag: a column header or the end of the stream comes next.
inline constexpr uint8_t kLastEntryFlag = 0x80;

constexpr bool IsDelete(CellKind kind) {
  return kind == CellKind::kDelete || kind == CellKind::kDeleteExact;
}

// The width of the length field with which the payload of `kind` begins; 0 if it has none.
constexpr size_t LengthFieldWidth(CellKind kind) {
  switch (kind) {
    case CellKind::kShortBinary:
      return sizeof(uint8_t);
    case CellKind::kMediumBinary:
      return sizeof(uint16_t);
    case CellKind::kLongBinary:
      return sizeof(uint32_t);
    default:
      return 0;
  }
}

struct CellEntry {
  CellKind kind = CellKind::kRowMarker;
  RowColTime time;
  std::string_view payload;  // As it stands in the stream, with its length field.

  std::string_view value() const { return payload.substr(LengthFieldWidth(kind)); }
};

inline void WriteCellTag(ByteWriter& writer, CellKind kind, bool last) {
  writer.WriteNumber(static_cast<uint8_t>(kind) | (last ? kLastEntryFlag : 0), 1);
}

// Writes the compact form if there is a base, else the 8-byte form.
inline void WriteCellTime(ByteWriter& writer, const RowColTime& time, std::optional<int64_t> base) {
  if (base) {
    writer.Write(time.Encode(*base).view());
  } else {
    writer.WriteNumber(time.cell_time, sizeof(int64_t));
  }
}

// `qualifier` has at most 65,535 bytes.
inline void WriteColumnHeader(ByteWriter& writer, std::string_view qualifier) {
  writer.WriteNumber(qualifier.size(), sizeof(uint16_t));
  writer.Write(qualifier);
}

}  // namespace vorn::fs
