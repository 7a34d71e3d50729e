/*
 * Writes a row of cells call by call, with a small state machine that refuses calls out of turn,
 * or hands a whole document to the serialisers. PutColumn opens a column and PutValue merely
 * stores a time and a last flag, which the next value operation writes along with its tag. A value
 * stored as last closes its column, and only then is another PutColumn accepted.
 */
#include "rowfmt/rowcol_encoder.h"

#include "rowfmt/diagnostics.h"
#include "rowfmt/doc/document_writer.h"
#include "rowfmt/doc/row_index.h"

namespace vorn::fs {
namespace {

// Picks the narrowest kind that can hold the length: 255 bytes are still short, 256 are medium,
// 65,535 are still medium and 65,536 are long. Lengths that need more than 32 bits are left to
// PutBinary to refuse.
CellKind BinaryKind(size_t length) {
  if (length <= UINT8_MAX) return CellKind::kShortBinary;
  return length <= UINT16_MAX ? CellKind::kMediumBinary : CellKind::kLongBinary;
}

}  // namespace

void RowColEncoder::Reset() {
  options_ = {};
  state_ = State::kEmpty;
  last_ = false;
  arena_ = nullptr;
  document_ = nullptr;
}

int RowColEncoder::BuildRowDelete(int64_t timestamp) {
  if (state_ != State::kEmpty) return kRowColError;
  ByteWriter::Batch batch(writer_);
  WriteCellTag(writer_, CellKind::kDelete, /*last=*/true);
  WriteCellTime(writer_, {.cell_time = timestamp}, std::nullopt);
  state_ = State::kInColumn;  // So that no column can follow.
  return 0;
}

int RowColEncoder::PutColumn(std::string_view qualifier) {
  if (state_ == State::kInColumn) return kRowColError;
  ByteWriter::Batch batch(writer_);
  if (state_ == State::kEmpty) WriteCellTag(writer_, CellKind::kRowMarker, /*last=*/true);
  // Set before the length check, because the row marker is already out by then: a retry after a
  // refused qualifier must not write a second one.
  state_ = State::kBetweenColumns;

  if (qualifier.size() > UINT16_MAX) return kRowColError;
  WriteColumnHeader(writer_, qualifier);
  state_ = State::kInColumn;
  return 0;
}

int RowColEncoder::PutValue(int64_t timestamp, bool last) {
  return PutValue(RowColTime{.cell_time = timestamp, .is_set = true}, last);
}

int RowColEncoder::PutValue(const RowColTime& time, bool last) {
  if (state_ != State::kInColumn) return kRowColError;
  time_ = time;
  last_ = last;
  return 0;
}

int RowColEncoder::BeginValue(CellKind kind) {
  if (state_ != State::kInColumn) return kRowColError;
  ByteWriter::Batch batch(writer_);
  WriteCellTag(writer_, kind, last_);
  PrintTime();
  // Without the last flag the column stays open and PutColumn keeps failing, so a caller has to
  // mark the final value of each column.
  if (last_) state_ = State::kBetweenColumns;
  return 0;
}

int RowColEncoder::PutExtFile(uint32_t a, uint32_t b, uint32_t c) {
  ByteWriter::Batch batch(writer_);
  if (BeginValue(CellKind::kExtFile) != 0) return kRowColError;
  RecordBytes payload;
  // The payload is 12 bytes: the three words in argument order, 4 bytes each.
  for (const uint32_t word : {a, b, c}) {
    payload.PutNumber(word, sizeof(word));
  }
  writer_.Write(payload.view());
  return 0;
}

int RowColEncoder::PutBinary(std::string_view value) {
  const CellKind kind = BinaryKind(value.size());
  ByteWriter::Batch batch(writer_);
  // The length is tested first because BeginValue already writes the tag and the time; a value
  // that is too long thus leaves no partial cell.
  if (value.size() > UINT32_MAX || BeginValue(kind) != 0) return kRowColError;
  writer_.WriteNumber(value.size(), LengthFieldWidth(kind));
  writer_.Write(value);
  return 0;
}

void RowColEncoder::SetArenaAndCreateJsonDoc(Arena* arena) {
  arena_ = arena;
  document_ = nullptr;
}

Result<uint32_t> RowColEncoder::JsonDocGetSerializedSize() {
  if (document_ == nullptr) return Status(EINVAL);
  return GetRowColSerializedSize(*document_, {.keep_field_times = options_.keep_field_times});
}

Status RowColEncoder::SerializeJsonDoc(RowIndexInfo* row_index) {
  if (document_ == nullptr) return Status(EINVAL);
  VORN_TRY(
      RowColSerialize(*document_, writer_,
                      {.keep_field_times = options_.keep_field_times, .row_index = row_index}));
  if (row_index != nullptr && traceRowIndex) row_index->printRowIdx();
  return Status::Ok();
}

Status RowColEncoder::SerializeJsonDoc(std::span<const SerFamInfo> families) {
  if (document_ == nullptr) return Status(EINVAL);
  return RowColSerializeWithMultiCF(*document_, writer_, families);
}

}  // namespace vorn::fs
