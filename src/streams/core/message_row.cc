#include "streams/core/message_row.h"

#include <string>

#include "base/arena.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "proto/quorelserver.pb.h"
#include "rowfmt/doc/document.h"
#include "streams/core/quorel_client.h"
#include "streams/core/quorel_key_format.h"
#include "table/json/json_codec.h"
#include "table/json/json_record.h"
#include "table/scan/scanner.h"

namespace vorn::fs {
namespace {

const QuorelInternalDefaults& D() { return quorelInternalDefaults(); }

// The first family's share of the row, as a document.
Result<JsonRecord*> FirstFamily(Inode& table, Arena& arena, const ScannedRow& row) {
  if (row.num_families < 1 || row.family_lens[0] < 0 ||
      static_cast<uint64_t>(row.family_lens[0]) > row.value_len) {
    return Status(EINVAL);
  }
  const PerCFRowCol share = {
      .cfId = static_cast<uint32_t>(row.family_ids[0]),
      .rowCol = std::string_view(row.bytes + row.key_len, static_cast<size_t>(row.family_lens[0]))};
  JsonRecord* record = JsonRecord::New(arena, row.key());
  VORN_TRY(JsonCoDec::decode(arena, table, {&share, 1}, *record));
  return record;
}

std::string_view BytesOr(JsonRecord& record, const std::string& path, std::string_view fallback) {
  const Result<std::string_view> bytes = record.getBytes(path);
  return bytes.ok() ? *bytes : fallback;
}

// An integer of any width, widened.
int64_t IntegerOr(JsonRecord& record, const std::string& path, int64_t fallback) {
  const JsonValue* value = record.getValue(path);
  return value != nullptr && value->IsInteger() ? value->INT64Value() : fallback;
}

Status DecodeMessage(JsonRecord& record, const std::string& at, const MessageRow& row,
                     MessageRow::Message* out) {
  const Result<std::string_view> value = record.getBytes(at + "." + D().fmsgsvalue());
  if (!value.ok()) return Status(EINVAL);
  out->value = *value;
  out->key = BytesOr(record, at + "." + D().fmsgskey(), {});
  out->timestamp =
      row.timestamp_type == LogAppendTime
          ? row.update_time
          : row.update_time - IntegerOr(record, at + "." + D().fmsgstimestampdelta(), 0);
  out->offset_delta = IntegerOr(record, at + "." + D().fmsgsoffsetdelta(), 0);
  int headers = 0;
  const std::string list = at + "." + D().fmsgheaders();
  if (!record.getArraySize(list, headers).ok()) return Status::Ok();
  for (int h = 0; h < headers; ++h) {
    const std::string entry = list + "[" + std::to_string(h) + "]";
    const Result<std::string_view> key = record.getBytes(entry + ".k");
    if (!key.ok()) return Status(EINVAL);
    out->headers.push_back({*key, BytesOr(record, entry + ".v", {})});
  }
  return Status::Ok();
}

}  // namespace

Status DecodeScannedRow(Inode& table, Arena& arena, const ScannedRow& row, MessageRow* out) {
  Result<JsonRecord*> decoded = FirstFamily(table, arena, row);
  if (!decoded.ok()) {
    VORN_ERROR(StreamsListener, "Decoder failed with err %s(%d)", ErrorText(decoded.status()),
               decoded.code());
    return Status(EINVAL);
  }
  JsonRecord& record = **decoded;
  QuorelKeyFormat::MsgKeyParts parts;
  if (QuorelKeyFormat::DecodeMsgKey(row.key(), &parts) == QuorelKeyFormat::MsgKeyKind::kOther) {
    char printable[128];
    VORN_ERROR(StreamsListener, "RowKey:[%s] of incorrect format",
               DumpPrintableString(row.key(), printable, sizeof printable));
    return Status(EINVAL);
  }
  *out = {.topic = parts.topic, .partition = parts.partition, .first_offset = parts.offset};
  out->update_time = record.getTimeStamp();
  int count = 0;
  if (!record.getArraySize(D().fmsgslist(), count).ok()) return Status(EINVAL);
  out->timestamp_type =
      static_cast<int8_t>(IntegerOr(record, D().fmsgstimestamptype(), LogAppendTime));
  if (const uint32_t in_key = QuorelKeyFormat::DecodeMsgCount(row.key()); in_key != 0) {
    out->key_count = in_key;
    VORN_DEBUG(StreamsListener, "Message count in row key %d messages in row: %u", count, in_key);
  }
  out->producer = record.getValue(D().fmsgsprod());
  out->messages.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string at = D().fmsgslist() + "[" + std::to_string(i) + "]";
    VORN_TRY(DecodeMessage(record, at, *out, &out->messages[static_cast<size_t>(i)]));
  }
  return Status::Ok();
}

}  // namespace vorn::fs
