#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "base/status.h"
#include "rowfmt/byte_writer.h"
#include "rowfmt/cell/cell_entry.h"

namespace vorn::fs {

class Arena;
class Document;
class RowIndexInfo;
struct SerFamInfo;

struct RowColEncoderOptions {
  // Time mode: write compact times relative to this. The version-base entry that makes them
  // readable is the caller's to write.
  std::optional<int64_t> base_time;
  bool keep_field_times = false;  // For documents.
};

// Writes one family of one row: either cells, or a document.
//
// A row of cells is a lone BuildRowDelete, or columns. A column is PutColumn and then, for each
// version from the newest, PutValue and one of the four value operations. These return 0, or
// kRowColError without writing anything when called out of turn.
class RowColEncoder {
 public:
  explicit RowColEncoder(ByteSink sink, RowColEncoderOptions options = {})
      : writer_(std::move(sink)), options_(options) {}

  // Makes ready for the next row, with default options and no document.
  void Reset();

  // Always uses the 8-byte time form.
  [[nodiscard]] int BuildRowDelete(int64_t timestamp);

  // A qualifier above 65,535 bytes is refused, but only after the row marker has been written.
  [[nodiscard]] int PutColumn(std::string_view qualifier);

  // Sets the time of the values that follow, and whether they close the column.
  [[nodiscard]] int PutValue(int64_t timestamp, bool last);
  [[nodiscard]] int PutValue(const RowColTime& time, bool last);

  [[nodiscard]] int PutDelete() { return BeginValue(CellKind::kDelete); }
  [[nodiscard]] int PutDeleteExact() { return BeginValue(CellKind::kDeleteExact); }
  [[nodiscard]] int PutExtFile(uint32_t a, uint32_t b, uint32_t c);
  [[nodiscard]] int PutBinary(std::string_view value);

  // These two write in any state.
  void PrintTime() { WriteCellTime(writer_, time_, options_.base_time); }
  void CopyEncodedBuffer(std::string_view bytes) { writer_.Write(bytes); }

  // Drops the document, and names the arena in which the caller will build the next one.
  void SetArenaAndCreateJsonDoc(Arena* arena);
  Arena* arena() const { return arena_; }

  // The operations below fail with EINVAL until a document is set.
  void SetJsonDoc(Document* document) { document_ = document; }
  Result<uint32_t> JsonDocGetSerializedSize();
  Status SerializeJsonDoc(RowIndexInfo* row_index = nullptr);
  Status SerializeJsonDoc(std::span<const SerFamInfo> families);

 private:
  enum class State { kEmpty, kBetweenColumns, kInColumn };

  // Writes a value's tag and time.
  int BeginValue(CellKind kind);

  ByteWriter writer_;
  RowColEncoderOptions options_;
  State state_ = State::kEmpty;
  RowColTime time_;
  bool last_ = false;
  Arena* arena_ = nullptr;
  Document* document_ = nullptr;
};

}  // namespace vorn::fs
