/*
 * Turns a batch of messages into the single table row that stores it, and such a row back into
 * messages. Encoding builds a document from a MessageRowSource, has the JSON codec turn it into
 * family bytes, and lays those right after the row key under one checksum. Decoding takes topic,
 * partition and first offset from the key and the rest from the document. Both directions take
 * their field names from quorelInternalDefaults, apart from a header's "k" and "v", so a change to
 * either side must be matched in the other.
 */
#include "streams/core/message_row.h"

#include <algorithm>
#include <string>

#include "base/arena.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "base/xor_crc32.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "rowfmt/doc/document.h"
#include "streams/core/quorel_client.h"
#include "streams/core/quorel_key_format.h"
#include "table/json/json_codec.h"
#include "table/json/json_record.h"
#include "table/rows/table_admin.h"
#include "table/scan/scanner.h"

namespace vorn::fs {
namespace {

const QuorelInternalDefaults& D() { return quorelInternalDefaults(); }

// The first family's share of the row, as a document.
Result<JsonRecord*> FirstFamily(Inode& table, Arena& arena, const ScannedRow& row) {
  // The family count is tested first, so that family_lens[0] is not read for a row without
  // families. With a value of 100 bytes, a first length of -1 or 120 ends here, before a view is
  // made over the bytes.
  if (row.num_families < 1 || row.family_lens[0] < 0 ||
      static_cast<uint64_t>(row.family_lens[0]) > row.value_len) {
    return Status(EINVAL);
  }
  // The value starts at key_len and the first family's bytes start the value, so no other offset
  // is needed. Later families are not decoded.
  const PerCFRowCol share = {
      .cfId = static_cast<uint32_t>(row.family_ids[0]),
      .rowCol = std::string_view(row.bytes + row.key_len, static_cast<size_t>(row.family_lens[0]))};
  JsonRecord* record = JsonRecord::New(arena, row.key());
  VORN_TRY(JsonCoDec::decode(arena, table, {&share, 1}, *record));
  return record;
}

// Lookups by a field's name in one level of a document, which the decoder walks itself rather
// than parsing a path from the root for every field of every message.
std::string_view BytesOr(Document& level, const std::string& name, std::string_view fallback) {
  const Result<std::string_view> bytes = level.getBytes(name);
  // With an empty fallback, a caller cannot tell a field that is absent from one stored empty.
  return bytes.ok() ? *bytes : fallback;
}

// An integer of any width, widened.
int64_t IntegerOr(Document& level, const std::string& name, int64_t fallback) {
  const JsonValue* value = level.getValue(name);
  // A field of another type gives the fallback just as a missing one does.
  return value != nullptr && value->IsInteger() ? value->INT64Value() : fallback;
}

// Element `i` of an array, when it is a map.
Document* MapAt(Document& array, uint32_t i) {
  const DocKeyValue* element = array.GetKeyValueAtIndex(array.FindElement(i));
  // Null stands both for an element that is not found and for one of another type; DecodeMessage
  // answers either with EINVAL.
  return element != nullptr && element->value.GetType() == DocType::kMap
             ? element->value.GetDocument()
             : nullptr;
}

// Reads the row's timestamp_type and update_time, which must be set before the call. A value is
// required, while key, deltas and headers may be absent. On an error `out` stays partly filled.
Status DecodeMessage(Document* message, const MessageRow& row, MessageRow::Message* out) {
  if (message == nullptr) return Status(EINVAL);
  const Result<std::string_view> value = message->getBytes(D().fmsgsvalue());
  if (!value.ok()) return Status(EINVAL);
  out->value = *value;
  out->key = BytesOr(*message, D().fmsgskey(), {});
  // A log-append row gives its own time to each message. Otherwise the stored delta is taken off:
  // a row time of 1000 and a delta of 30 give 970, and a message without a delta gets 1000.
  out->timestamp = row.timestamp_type == LogAppendTime
                       ? row.update_time
                       : row.update_time - IntegerOr(*message, D().fmsgstimestampdelta(), 0);
  // OffsetOf adds this to the message's position: first offset 500, message 2 and a delta of 3
  // give 505. EncodeMessage writes no such field, so its messages read back with 0.
  out->offset_delta = IntegerOr(*message, D().fmsgsoffsetdelta(), 0);
  Document* headers = message->getArrayDoc(D().fmsgheaders());
  if (headers == nullptr) return Status::Ok();
  const uint32_t count = headers->fields().size();
  for (uint32_t h = 0; h < count; ++h) {
    Document* entry = MapAt(*headers, h);
    // A null entry becomes a failed result, so that the one check below covers it and a header
    // without a key.
    const Result<std::string_view> key =
        entry != nullptr ? entry->getBytes("k") : Result<std::string_view>(Status(EINVAL));
    if (!key.ok()) return Status(EINVAL);
    out->headers.push_back({*key, BytesOr(*entry, "v", {})});
  }
  return Status::Ok();
}

// Must equal the -1 that MessageRowSource uses for an unset max_timestamp.
constexpr int64_t kUnsetTime = -1;

// A document of its own, for an element of an array.
JsonRecord* NewElement(Arena& arena) {
  JsonRecord* element = JsonRecord::New(arena);
  // SetDocuments reads the `document` member directly, so it has to exist even if no field is set
  // on the element.
  element->EnsureDocument();
  return element;
}

Status SetDocuments(JsonRecord& record, const std::string& path, std::span<JsonRecord*> elements,
                    Arena& arena) {
  std::span<JsonValue*> values = arena.NewArray<JsonValue*>(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    // setArray takes pointers to values, so each document is first wrapped in a value from the
    // arena.
    values[i] = JsonValueAlloc(arena);
    *values[i] = DocValue::OfDocument(elements[i]->document);
  }
  return record.setArray(path, values.data(), static_cast<int>(values.size()));
}

Status SetHeaders(JsonRecord& message, std::span<const MessageRow::Header> headers, Arena& arena) {
  // The field is left out, and DecodeMessage takes a missing array as no headers.
  if (headers.empty()) return Status::Ok();
  std::span<JsonRecord*> docs = arena.NewArray<JsonRecord*>(headers.size());
  for (size_t h = 0; h < headers.size(); ++h) {
    docs[h] = NewElement(arena);
    VORN_TRY(docs[h]->set("k", headers[h].key));
    // An empty value is left out too; DecodeMessage falls back to an empty view for it.
    if (!headers[h].value.empty()) VORN_TRY(docs[h]->set("v", headers[h].value));
  }
  return SetDocuments(message, D().fmsgheaders(), docs, arena);
}

// The record's distance below the batch's latest time: one byte when it fits, else the low two.
Status SetDelta(JsonRecord& message, int64_t latest, int64_t timestamp) {
  // With a latest time of 1000, a record at 900 gives 100 and takes one byte, and one at 700 gives
  // 300 and takes two. IntegerOr reads either width, so the choice is not recorded.
  const auto delta = static_cast<int32_t>(latest - timestamp);
  if (delta <= 127) return message.set(D().fmsgstimestampdelta(), static_cast<int8_t>(delta));
  return message.set(D().fmsgstimestampdelta(), static_cast<int16_t>(delta));
}

Result<JsonRecord*> EncodeMessage(const MessageRowSource& source,
                                  const MessageRowSource::Record& record, Arena& arena) {
  JsonRecord* message = NewElement(arena);
  if (record.expires_producer_id) VORN_TRY(message->set(D().fmsgsexpireidempotentprodid(), true));
  if (!record.key.empty()) VORN_TRY(message->set(D().fmsgskey(), record.key));
  // Set even when empty, unlike the key, because DecodeMessage rejects a message that has no value
  // field.
  VORN_TRY(message->set(D().fmsgsvalue(), record.value));
  VORN_TRY(SetHeaders(*message, record.headers, arena));
  // The delta is measured from max_timestamp, so it needs one. Log-append rows go without it, as
  // their messages take the row's time when read.
  if (source.max_timestamp != kUnsetTime && source.timestamp_type != LogAppendTime) {
    VORN_TRY(SetDelta(*message, source.max_timestamp, record.timestamp));
  }
  return message;
}

Result<JsonRecord*> EncodeDocument(const MessageRowSource& source, Arena& arena) {
  std::span<JsonRecord*> messages = arena.NewArray<JsonRecord*>(source.records.size());
  for (size_t i = 0; i < source.records.size(); ++i) {
    // Order matters: a record's index here is the position that OffsetOf later adds to the first
    // offset.
    VORN_ASSIGN(messages[i], EncodeMessage(source, source.records[i], arena));
  }
  JsonRecord* doc = NewElement(arena);
  VORN_TRY(SetDocuments(*doc, D().fmsgslist(), messages, arena));
  VORN_TRY(doc->set(D().fmsgscount(), static_cast<int8_t>(source.records.size())));
  VORN_TRY(doc->setString(D().fmsgsprod(), source.client_id));
  if (source.idempotent) {
    // The id passes through a signed 32-bit integer, so 4294967295 is stored as -1.
    VORN_TRY(doc->set(D().fmsgsidempotentprod(),
                      static_cast<int64_t>(static_cast<int32_t>(source.idempotent->producer_id))));
    VORN_TRY(doc->set(D().fmsgsseqnum(), static_cast<int64_t>(source.idempotent->sequence)));
  }
  // DecodeMessage depends on this to choose between the row's time and the deltas; a row without
  // it is read as log-append.
  VORN_TRY(doc->set(D().fmsgstimestamptype(), source.timestamp_type));
  return doc;
}

}  // namespace

Status EncodeMessageRow(Inode& table, Arena& arena, const MessageRowSource& source, int64_t now_ms,
                        EncodedMessageRow* out) {
  // Looked up first, so that a table without the family fails before anything is encoded.
  VORN_ASSIGN(const int32_t family, apiCommonGetFamilyId(table, D().cfmessages().c_str()));
  VORN_ASSIGN(JsonRecord * doc, EncodeDocument(source, arena));
  VORN_ASSIGN(std::span<PerCFRowCol> shares, JsonCoDec::encode(arena, table, *doc));
  if (shares.empty()) return Status(EINVAL);
  const std::string_view family_bytes = shares[0].rowCol;
  // Key and value share one buffer because the row travels as a single view, split again by
  // key_len: a key of 20 bytes and a family of 300 make a row of 320.
  char* bytes = arena.Allocate(source.row_key.size() + family_bytes.size());
  std::copy(source.row_key.begin(), source.row_key.end(), bytes);
  std::copy(family_bytes.begin(), family_bytes.end(), bytes + source.row_key.size());
  *out = {.bytes = {bytes, source.row_key.size() + family_bytes.size()},
          .key_len = static_cast<uint32_t>(source.row_key.size()),
          .family_id = family,
          .family_len = static_cast<uint32_t>(family_bytes.size())};
  // Covers key and value together, and must follow the assignment above, which sets out->bytes.
  out->checksum = XorCrc32::Compute(out->bytes);
  // The row's time has to be the same max_timestamp that the deltas were taken from, or decoded
  // timestamps would shift. For other types row_time stays empty and Describe sends no timestamp.
  if (source.timestamp_type == CreateTime) {
    out->row_time =
        static_cast<uint64_t>(source.max_timestamp != kUnsetTime ? source.max_timestamp : now_ms);
  }
  return Status::Ok();
}

void EncodedMessageRow::Describe(CompressedRow* row) const {
  if (row_time) row->set_timestamp(*row_time);
  row->set_keylen(key_len);
  FamilyValueIndex* index = row->add_cfindex();
  index->set_cfid(family_id);
  index->set_cflen(family_len);
  row->set_rowlen(static_cast<uint32_t>(bytes.size()));
  row->set_crc(checksum);
}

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
  // This and timestamp_type below must be set before the loop, since DecodeMessage derives each
  // message's timestamp from them.
  out->update_time = record.getTimeStamp();
  Document* list =
      record.document != nullptr ? record.document->getArrayDoc(D().fmsgslist()) : nullptr;
  if (list == nullptr) return Status(EINVAL);
  const uint32_t count = list->fields().size();
  out->timestamp_type =
      static_cast<int8_t>(IntegerOr(*record.document, D().fmsgstimestamptype(), LogAppendTime));
  // Zero means that the key carries no count, and key_count stays empty. The number of messages
  // decoded comes from the list, not from here.
  if (const uint32_t in_key = QuorelKeyFormat::DecodeMsgCount(row.key()); in_key != 0) {
    out->key_count = in_key;
    VORN_DEBUG(StreamsListener, "Message count in row key %d messages in row: %u", count, in_key);
  }
  out->producer = record.getValue(D().fmsgsprod());
  out->messages.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    // One bad message fails the whole row, leaving `out` partly filled.
    VORN_TRY(DecodeMessage(MapAt(*list, i), *out, &out->messages[i]));
  }
  return Status::Ok();
}

}  // namespace vorn::fs
