/*
 * Drives RowColParseNext over a buffer and passes each token to its slot in the call-back table.
 * Success is reported only from the end state; a parse error, an empty slot that is needed, or a
 * refused value all leave the loop and give kRowColError.
 */
#include "rowfmt/cell/rowcol_decoder.h"

#include "rowfmt/cell/rowcol_parser.h"

namespace vorn::fs {
namespace {

// False if the slot is empty.
template <typename Callback, typename... Arguments>
bool CallSlot(Callback* slot, const Arguments&... arguments) {
  if (slot == nullptr) return false;
  slot(arguments...);
  return true;
}

}  // namespace

int RowColDecoder::Decode(std::string_view buffer, void* context) const {
  if (whole_buffer_) {
    return callbacks_.whole_buffer ? callbacks_.whole_buffer(context, buffer) : kRowColError;
  }

  using State = RowColParseCtx::State;
  RowColParseCtx ctx{.reader = ByteReader(buffer)};
  while (RowColParseNext(ctx) == 0) {
    if (ctx.state == State::kEnd) return 0;
    // Version-base tokens match none of these tests: the parser has already kept their time in the
    // context.
    if (ctx.state == State::kColumn && !CallSlot(callbacks_.column, context, ctx.qualifier)) break;
    if (ctx.state == State::kValue && !ReportValue(ctx.entry, ctx.last, context)) break;
  }
  return kRowColError;
}

bool RowColDecoder::ReportValue(const CellEntry& entry, bool last, void* context) const {
  // A marker has neither time nor payload, so it needs no slot.
  if (entry.kind == CellKind::kRowMarker) return true;
  if (!CallSlot(callbacks_.value_time, context, entry.time, last)) return false;

  switch (entry.kind) {
    case CellKind::kDelete:
      return CallSlot(callbacks_.delete_all, context);
    case CellKind::kDeleteExact:
      return CallSlot(callbacks_.delete_exact, context);
    case CellKind::kExtFile: {
      // The parser cuts this payload to exactly three 32-bit words, so the reads cannot run short.
      ByteReader words(entry.payload);
      const auto a = words.Read<uint32_t>();
      const auto b = words.Read<uint32_t>();
      const auto c = words.Read<uint32_t>();
      return CallSlot(callbacks_.ext_file, context, a, b, c);
    }
    default:
      return CallSlot(callbacks_.binary, context, entry.value());
  }
}

}  // namespace vorn::fs
