/*
 * Cuts a cell stream into tokens, one per call, with RowColParseCtx holding the place between
 * calls. Entries follow one another until one carries the last flag; after it comes either the end
 * of the input or a qualifier with a 16-bit length. Bad input marks the reader, whose state
 * RowColParseNext turns into the result.
 */
#include "rowfmt/cell/rowcol_parser.h"

namespace vorn::fs {
namespace {

using State = RowColParseCtx::State;

constexpr size_t kExtFileSize = 3 * sizeof(uint32_t);

RowColTime ParseTime(RowColParseCtx& ctx) {
  if (ctx.base_time > 0) {
    return RowColTime::DecodeFrom(ctx.base_time, ctx.reader, ctx.defaults.input_rank);
  }
  RowColTime time = ctx.defaults;
  time.is_set = true;
  const auto version = ctx.reader.Read<int64_t>();
  // A writer that gave no version leaves the cell time of the defaults in place.
  if (version != kRowColDefaultVersion) time.cell_time = version;
  return time;
}

std::string_view ParsePayload(ByteReader& reader, CellKind kind) {
  const size_t start = reader.position();
  if (kind == CellKind::kExtFile) {
    reader.ReadBytes(kExtFileSize);
  } else if (const size_t width = LengthFieldWidth(kind); width != 0) {
    reader.ReadBytes(reader.ReadNumber(width));
  } else if (!IsDelete(kind)) {
    reader.Reject();
  }
  return reader.buffer().substr(start, reader.position() - start);
}

void ParseVersionBase(RowColParseCtx& ctx) {
  ctx.base_time = ctx.reader.Read<int64_t>();
  // Zero in `base_time` selects 8-byte times, so a stored base must be positive to switch
  // ParseTime to the compact form.
  if (ctx.base_time <= 0) ctx.reader.Reject();
  ctx.state = State::kVersionBase;
}

void ParseValue(RowColParseCtx& ctx) {
  const auto tag = ctx.reader.Read<uint8_t>();
  const auto kind = static_cast<CellKind>(tag & ~kLastEntryFlag);
  // Returns with `last` untouched. The state is then not kValue, so the next call reads another
  // entry whatever the flag says.
  if (kind == CellKind::kVersionBase) return ParseVersionBase(ctx);

  ctx.state = State::kValue;
  ctx.last = (tag & kLastEntryFlag) != 0;
  ctx.entry = {.kind = kind};
  if (kind == CellKind::kRowMarker) return;
  ctx.entry.time = ParseTime(ctx);
  ctx.entry.payload = ParsePayload(ctx.reader, kind);
}

}  // namespace

int RowColParseNext(RowColParseCtx& ctx) {
  if (ctx.state == State::kEnd) return kRowColError;

  if (ctx.state != State::kValue || !ctx.last) {
    ParseValue(ctx);
  } else if (ctx.reader.remaining() == 0) {
    ctx.state = State::kEnd;
  } else {
    ctx.qualifier = ctx.reader.ReadBytes(ctx.reader.Read<uint16_t>());
    ctx.state = State::kColumn;
  }
  return ctx.reader.ok() ? 0 : kRowColError;
}

}  // namespace vorn::fs
