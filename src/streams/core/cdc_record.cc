/*
 * Turns the change-data part of message rows into JSON text. DecodeCDCRecord passes each message
 * value to ChangeText, which checks the length frame, parses the change and builds a JSON-table or
 * binary-table record over the raw bytes. The record decodes its pieces on construction, and
 * recAsJsonString then writes key, operation, time and either document or mutations. Writers
 * append to the current print target, which setPrintBuf switches between cached strings. Errors
 * met while writing set decodeFailed instead of being passed up; the text is finished anyway and
 * thrown away at the end.
 */
#include "streams/core/cdc_record.h"

#include <time.h>

#include <cinttypes>
#include <cstdio>

#include "base/arena.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/doc/decimal.h"
#include "rowfmt/doc/doc_key_value.h"
#include "rowfmt/doc/document.h"
#include "table/core/cf_id_path_map.h"
#include "table/json/json_record.h"

namespace vorn::fs {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Upper bound in bytes of the path that TraceFieldStack collects, however deep the maps are
// nested.
constexpr size_t kFieldStackTraceBytes = 2048;

// printf into a string.
template <typename... Args>
std::string Printf(const char* format, Args... args) {
  // The first call only measures. The second gets one byte more than the text, for the terminating
  // zero that a std::string keeps behind its characters. A formatting error gives an empty string.
  const int size = std::snprintf(nullptr, 0, format, args...);
  std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

// Only the time counts; a uniq without a time is still unset.
bool IsSet(const TimeAndUniq& time) { return time.time != 0; }

}  // namespace

const char* recordTypeToString(int type) {
  switch (type) {
    case kRecordInsert:
      return CDCRecordFormat::RECORD_INSERT;
    case kRecordUpdate:
      return CDCRecordFormat::RECORD_UPDATE;
    case kRecordDelete:
      return CDCRecordFormat::RECORD_DELETE;
    default:
      return CDCRecordFormat::UNKNOWN;
  }
}

const char* changeOpToString(int op) {
  // Indexed by distance from kOpNull, so the order must follow the ChangeOp values. The range test
  // keeps other numbers out of the table.
  static constexpr const char* kTexts[] = {
      CDCRecordFormat::OP_NULL,   CDCRecordFormat::OP_SET,          CDCRecordFormat::OP_MERGE,
      CDCRecordFormat::OP_DELETE, CDCRecordFormat::OP_DELETE_EXACT, CDCRecordFormat::OP_PUT};
  return op >= kOpNull && op <= kOpPut ? kTexts[op - kOpNull] : CDCRecordFormat::UNKNOWN;
}

// Used for debug text only. The table must have an entry for each number that the range test lets
// through.
const char* internalOpTypeToString(int op) {
  static constexpr const char* kTexts[] = {"$OP_NONE",   "$OP_SET_OR_REPLACE", "$OP_SET",
                                           "$OP_DELETE", "$OP_APPEND",         "$OP_INCREMENT",
                                           "$MERGE"};
  return op >= 0 && op <= 6 ? kTexts[op] : CDCRecordFormat::UNKNOWN;
}

// Finds the operation by comparing create, update and delete times. With ct=5, ut=5 and no dt, a
// leaf is a set and a map a merge. With ct=5, ut=9, dt=9 it is a delete, with ct=5, ut=9, dt=3 a
// merge. The row timestamp is only traced: opTime is the raw update time, so callers must replace
// an inherited one themselves.
Status GetOpInfo(const TimeAndUniq* ct, const TimeAndUniq* ut, const TimeAndUniq* dt, bool leaf,
                 bool initialCopy, uint64_t rowTimestamp, uint64_t* opTime, ChangeOp* op) {
  if (opTime == nullptr || op == nullptr) {
    VORN_ERROR(StreamsListener, "passed in opTime and op are NULL");
    return Status(EINVAL);
  }
  if (ut == nullptr) {
    VORN_ERROR(StreamsListener, "no update time");
    return Status(EIO);
  }
  // Missing create or delete times are handled as default values, which IsSet then judges like
  // stored ones.
  const TimeAndUniq none;
  const TimeAndUniq& c = ct != nullptr ? *ct : none;
  const TimeAndUniq& d = dt != nullptr ? *dt : none;
  *opTime = static_cast<uint64_t>(ut->time);
  const bool same_as_ct = *ut == c;
  const bool same_as_dt = *ut == d;
  // A new map is reported as a merge so that the caller goes down to its fields. In an initial
  // copy it counts as a set as a whole.
  const ChangeOp set_if_leaf = leaf || initialCopy ? kOpSet : kOpMerge;
  // Without a create time nothing can be a set: it is a delete if update and delete times are set
  // and equal, else a merge. The inner test only writes a trace.
  if (!IsSet(c)) {
    if (!IsSet(*ut) && !IsSet(d)) {
      VORN_DEBUG(StreamsListener, "ct|ut|dt==0, set them to %llu",
                 static_cast<unsigned long long>(rowTimestamp));
    }
    *op = IsSet(*ut) && IsSet(d) && same_as_dt ? kOpDelete : kOpMerge;
  } else if (!IsSet(d)) {
    *op = same_as_ct ? set_if_leaf : kOpMerge;
  } else if (same_as_ct && same_as_dt) {
    *op = kOpSet;
  } else if (same_as_dt) {
    *op = kOpDelete;
  } else {
    *op = same_as_ct ? set_if_leaf : kOpMerge;
  }
  VORN_DEBUG(StreamsListener, "rowts:%lld ct:%lld ut:%lld dt:%lld op:%s",
             static_cast<long long>(rowTimestamp), static_cast<long long>(c.time),
             static_cast<long long>(ut->time), static_cast<long long>(d.time),
             changeOpToString(*op));
  return Status::Ok();
}

// ---- CDCRecord ----

CDCRecord::CDCRecord(Arena* arena, const CfIdPathMap* cfIdPathMap, const CompressedRow& row,
                     bool isJsonTable, bool initialCopy, const char* rowData, uint32_t rowDataLen,
                     uint32_t initialBufferSize)
    : arena(arena),
      cfIdPathMap(cfIdPathMap),
      row(&row),
      isJsonTable(isJsonTable),
      initialCopy(initialCopy),
      rowData(rowData),
      rowDataLen(rowDataLen),
      key(rowData),
      keyLen(row.keylen()),
      rowTimestamp(row.timestamp()),
      isRowDelete(row.has_isdelete() && row.isdelete()),
      deleteTimestamp(row.has_isdelete() && row.isdelete() ? row.rowdeletetime() : 0),
      numFamilies(row.cfindex_size()) {
  // Room is reserved for all the texts at once; checkAndIncStrLimit makes more when a text
  // outgrows it.
  for (std::string* text : {&recordText, &keyText, &docText, &mutText, &scratchText}) {
    text->reserve(initialBufferSize);
  }
  // Summed in 64 bits, so that many 32-bit piece lengths cannot wrap round to a small total.
  uint64_t pieces = 0;
  for (const FamilyValueIndex& family : row.cfindex()) pieces += family.cflen();
  // The key is compared first, so the subtraction cannot go below zero. With 100 bytes of data and
  // a key of 10, pieces of 90 fit and pieces of 91 do not.
  lengthsFit = keyLen <= rowDataLen && pieces <= uint64_t{rowDataLen} - keyLen;
  // A row delete needs only its key, so its piece lengths are not held against it.
  if (keyLen > rowDataLen || (!isRowDelete && !lengthsFit)) {
    VORN_ERROR(StreamsListener, "Fail to decode record %s, err %d.\n",
               DumpPrintableString({rowData, std::min(keyLen, rowDataLen)}), EINVAL);
    decodeFailed = true;
  }
}

// Remembers one earlier target, so switches nest one deep: recordText is open while the key,
// document or mutation text is written, and each of these is closed before the next one opens.
void CDCRecord::setPrintBuf(std::string& buf) {
  savedTarget = printTarget;
  printTarget = &buf;
}

void CDCRecord::unsetPrintBuf() {
  // Nothing is left to restore when the outermost text closes after an inner one, so the target
  // then stays on recordText.
  if (savedTarget != nullptr) printTarget = savedTarget;
  savedTarget = nullptr;
}

void CDCRecord::checkAndIncStrLimit(std::string& buf, size_t n) {
  if (buf.size() + n >= buf.capacity()) {
    // Starts at 1 at least, because doubling 0 would never end. With capacity 16, 10 bytes used
    // and 20 to come, 31 are needed and the capacity becomes 32.
    size_t capacity = std::max<size_t>(buf.capacity(), 1);
    while (capacity < buf.size() + n + 1) capacity *= 2;
    buf.reserve(capacity);
  }
}

// No value means that the byte stands for itself. Bytes from 0x80 up fall in that case, so UTF-8
// text passes unchanged. The result may point into `out`, so it is good only until the buffer is
// used again; 7 bytes hold a backslash, u, four digits and the ending zero.
std::optional<std::string_view> CDCRecord::toEscapeChar(unsigned char c, char (&out)[7]) {
  switch (c) {
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    default:
      break;
  }
  if (c >= 0x20) return std::nullopt;
  // The other control bytes would make the text invalid JSON.
  std::snprintf(out, sizeof out, "\\u%04x", c);
  return std::string_view(out, 6);
}

size_t CDCRecord::countJsonEscapeChar(std::string_view bytes) {
  size_t count = 0;
  char scratch[7];
  for (const char c : bytes) count += toEscapeChar(static_cast<unsigned char>(c), scratch) ? 1 : 0;
  return count;
}

void CDCRecord::appendEscapedStr(std::string_view bytes) {
  // Every byte is kept, a zero byte included.
  const size_t escapes = countJsonEscapeChar(bytes);
  if (escapes == 0) {
    appendStr(bytes);
    return;
  }
  // The longest escape makes six characters of one byte, so each escaped byte adds five at most.
  // Three bytes with one escape reserve 8.
  checkAndIncRecStrLimit(bytes.size() + escapes * 5);
  char scratch[7];
  for (const char c : bytes) {
    if (const auto escaped = toEscapeChar(static_cast<unsigned char>(c), scratch)) {
      appendStr(*escaped);
    } else {
      appendChar(c);
    }
  }
}

// Encodes whole groups of three, with missing bytes read as 0, then swaps the surplus characters
// for padding. The single byte "M" first gives "TQAA", then "TQ==".
void CDCRecord::appendBase64EncodedData(std::string_view bytes) {
  if (bytes.empty()) return;
  // Four characters for each group of three bytes begun: 4 bytes make two groups and so 8
  // characters.
  checkAndIncRecStrLimit((bytes.size() + 2) / 3 * 4);
  const auto byte = [&](size_t i) {
    return i < bytes.size() ? static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) : 0u;
  };
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t triple = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) appendChar(kBase64[(triple >> shift) & 0x3f]);
  }
  const int pad = CDCRecordFormat::ModTable[bytes.size() % 3];
  for (int i = 0; i < pad; ++i) {
    removeCharFromBack();
  }
  for (int i = 0; i < pad; ++i) appendChar('=');
}

void CDCRecord::appendBinaryObject(std::string_view bytes) {
  appendChar('{');
  appendMemberName(CDCRecordFormat::TAG_BINARY);
  appendChar('"');
  appendBase64EncodedData(bytes);
  appendStr("\"}");
}

// Each part is escaped by itself and the dots are added between them: the maps a and b around the
// field c give "a.b.c", quotes included.
void CDCRecord::appendEscapedPath(const std::vector<std::string_view>& enclosing,
                                  std::string_view own) {
  appendChar('"');
  for (const std::string_view part : enclosing) {
    appendEscapedStr(part);
    appendChar('.');
  }
  appendEscapedStr(own);
  appendChar('"');
}

// Returns a whole JSON member, name and value, so appendRow adds it without a name. The text is
// made once and kept. A failure gives a fixed text rather than null; null is returned only when
// there are no key bytes to point at.
const char* CDCRecord::keyAsJsonString() {
  if (decodeFailed) return "decode key failed";
  if (key == nullptr) return nullptr;
  if (!keyMade) {
    keyMade = true;
    setPrintBuf(keyText);
    if (keyLen == 0) {
      appendMemberName(CDCRecordFormat::ID);
      appendStr("\"\"");
    } else {
      appendKeyStr();
    }
    unsetPrintBuf();
    // The key type may turn out unusable only while writing. appendRow then copies this text into
    // the record, but recAsJsonString sees decodeFailed and drops it all.
    if (decodeFailed) return "decode key failed";
  }
  return keyText.c_str();
}

// An update carries its mutations, an insert its document, and a delete only key, type and time.
// The text of each part is built in its own buffer before it is appended here.
void CDCRecord::appendRow(ChangeDataRecordType type, uint64_t opTime) {
  appendChar('{');
  if (const char* id = keyAsJsonString(); id == nullptr) {
    VORN_ERROR(StreamsListener, "row key is NULL");
  } else {
    appendStr(id);
    appendChar(',');
  }
  appendMemberName(CDCRecordFormat::OP_TYPE);
  appendChar('"');
  appendStr(recordTypeToString(type));
  appendStr("\",");
  appendMemberName(CDCRecordFormat::OP_TIME);
  appendStr(Printf("%llu", static_cast<unsigned long long>(opTime)));
  if (type == kRecordUpdate) {
    // Null leaves the member out, so the object stays well formed while it is being finished.
    if (const char* mutations = mutAsJsonString(); mutations == nullptr) {
      VORN_ERROR(StreamsListener, "row mutations are NULL");
    } else {
      appendChar(',');
      appendMemberName(CDCRecordFormat::MUTATIONS);
      appendStr(mutations);
    }
  } else if (type == kRecordInsert) {
    if (const char* doc = docAsJsonString(); doc == nullptr) {
      VORN_ERROR(StreamsListener, "row doc is NULL");
    } else {
      appendChar(',');
      appendMemberName(CDCRecordFormat::DOCUMENT);
      appendStr(doc);
    }
  }
  appendChar('}');
}

// The cached text is returned on later calls. A record that had failed before gives a fixed error
// text, while one that fails during the writing gives null, so callers must also ask
// decode_failed().
const char* CDCRecord::recAsJsonString() {
  if (decodeFailed) return "decode record failed";
  if (!recordText.empty()) return recordText.c_str();
  setPrintBuf(recordText);
  genJsonRecStr();
  unsetPrintBuf();
  if (decodeFailed) {
    // Partly written text must go, or the next call would take it for a finished record.
    recordText.clear();
    return nullptr;
  }
  return recordText.c_str();
}

// ---- CDCJsonTableRecord ----

CDCJsonTableRecord::CDCJsonTableRecord(Arena* arena, const CfIdPathMap* cfIdPathMap,
                                       const CompressedRow& row, bool isJsonTable, bool initialCopy,
                                       const char* rowData, uint32_t rowDataLen,
                                       uint32_t initialBufferSize)
    : CDCRecord(arena, cfIdPathMap, row, isJsonTable, initialCopy, rowData, rowDataLen,
                initialBufferSize) {
  // A row delete has no document, so jsonRecord stays null and document() returns null for it.
  if (isRowDelete || decodeFailed) return;
  // The families' pieces lie one after another behind the key, in the order of the index. With a
  // key of 10 and pieces of 30 and 20 bytes, they start at 10 and 40. The base constructor has
  // checked that their sum fits.
  const char* piece = rowData + keyLen;
  familyPieces.reserve(static_cast<size_t>(numFamilies));
  for (const FamilyValueIndex& family : row.cfindex()) {
    familyPieces.push_back(
        {.cfId = static_cast<uint32_t>(family.cfid()), .rowCol = {piece, family.cflen()}});
    piece += family.cflen();
  }
  jsonRecord = JsonRecord::New(*arena, {key, keyLen});
  // Without a map from family ids to paths the pieces cannot be placed in a document, so the
  // record fails like one that does not decode.
  const Status decoded =
      cfIdPathMap == nullptr
          ? Status(EINVAL)
          : JsonCoDec::decode(*arena, *cfIdPathMap, familyPieces, *jsonRecord, rowTimestamp);
  if (!decoded.ok()) {
    VORN_ERROR(StreamsListener, "Fail to decode record %s, err %d.\n",
               DumpPrintableString({key, keyLen}), decoded.code());
    decodeFailed = true;
  }
}

Document* CDCJsonTableRecord::document() const {
  return jsonRecord != nullptr ? jsonRecord->document : nullptr;
}

void CDCJsonTableRecord::appendKeyStr() {
  // The first key byte tells the type and the rest is the value. keyAsJsonString handles an empty
  // key itself, so key[0] exists here.
  const std::string_view rest(key + 1, keyLen - 1);
  switch (static_cast<unsigned char>(key[0])) {
    case static_cast<unsigned char>(DocType::kString):
      appendMemberName(CDCRecordFormat::ID);
      appendChar('"');
      appendEscapedStr(rest);
      appendChar('"');
      return;
    case static_cast<unsigned char>(DocType::kBinary):
      appendMemberName(CDCRecordFormat::ID);
      appendBinaryObject(rest);
      return;
    default:
      // Only string and binary keys have a text form; another type fails the whole record.
      decodeFailed = true;
  }
}

// Leaf means not a map or array. The field's time is not used, only its operation. No value comes
// back after a failure, and decodeFailed is then set.
std::optional<ChangeOp> CDCJsonTableRecord::Classify(const DocKeyValue& field) {
  const bool leaf = !field.value.IsDocument();
  uint64_t time = 0;
  ChangeOp op = kOpMerge;
  if (!GetOpInfo(&field.times.create_time, &field.times.update_time, &field.times.delete_time, leaf,
                 initialCopy, rowTimestamp, &time, &op)
           .ok()) {
    decodeFailed = true;
    return std::nullopt;
  }
  return op;
}

// Chooses type and time of the record. An initial copy is always an insert; otherwise the times of
// the document's root decide, and a row delete needs no document at all.
void CDCJsonTableRecord::genJsonRecStr() {
  if (isRowDelete) {
    // A document's times read 1 where they inherit the row's; so may a delete's.
    appendRow(kRecordDelete, deleteTimestamp == static_cast<uint64_t>(kInheritedTime.time)
                                 ? rowTimestamp
                                 : deleteTimestamp);
    return;
  }
  Document* doc = document();
  if (doc == nullptr) {
    decodeFailed = true;
    return;
  }
  const TimeDescriptor& times = doc->times();
  ChangeDataRecordType type = kRecordInsert;
  uint64_t time = static_cast<uint64_t>(times.update_time.time);
  if (initialCopy) {
    // A root without an update time takes the row's, so that the record does not carry time 0.
    if (time == 0) time = rowTimestamp;
  } else {
    ChangeOp op = kOpMerge;
    // The root is asked as a non-leaf, which makes equal create and update times alone a merge. It
    // gives a set, and so an insert, only if create, update and delete times are all set and
    // equal.
    if (!GetOpInfo(&times.create_time, &times.update_time, &times.delete_time, false, false,
                   rowTimestamp, &time, &op)
             .ok()) {
      decodeFailed = true;
      return;
    }
    type = op == kOpSet ? kRecordInsert : kRecordUpdate;
  }
  // The value for inherited times is a marker, not a time, and must not reach the reader.
  if (time == static_cast<uint64_t>(kInheritedTime.time)) time = rowTimestamp;
  appendRow(type, time);
}

// The document is written once; later calls return the kept text. A failure anywhere inside gives
// null, although docText then holds the unfinished part.
const char* CDCJsonTableRecord::docAsJsonString() {
  Document* doc = document();
  if (decodeFailed || doc == nullptr) return nullptr;
  if (!docMade) {
    docMade = true;
    setPrintBuf(docText);
    appendChar('{');
    appendFields(*doc);
    appendChar('}');
    unsetPrintBuf();
  }
  return decodeFailed ? nullptr : docText.c_str();
}

// Writes the live fields, leaving out deleted ones. It serves both maps and arrays and is called
// again through appendValue for nested ones; the brackets come from the caller.
void CDCJsonTableRecord::appendFields(Document& map) {
  if (!map.EnsureFullyDecoded().ok()) {
    decodeFailed = true;
    return;
  }
  // A flag instead of an index, because a skipped field must not leave a comma behind.
  bool first = true;
  for (const DocKeyValue* field : map.fields().live()) {
    const std::optional<ChangeOp> op = Classify(*field);
    if (!op || *op == kOpDelete) continue;
    if (!first) appendChar(',');
    first = false;
    // Array elements are written without a key, so those after a deleted element move up in the
    // output.
    if (!map.IsArray()) {
      appendChar('"');
      appendEscapedStr(field->key);
      appendStr("\":");
    }
    appendValue(field->value);
  }
}

// Breaks the seconds down as UTC and writes an object with one tagged string. The milliseconds are
// appended apart, since strftime has no field for them, and must lie between 0 and 999.
void CDCJsonTableRecord::appendTemporal(const char* tag, const char* format, int64_t seconds,
                                        int64_t millis, bool with_millis, bool zulu) {
  const time_t when = static_cast<time_t>(seconds);
  struct tm broken {};
  if (gmtime_r(&when, &broken) == nullptr) {
    VORN_ERROR(StreamsListener, "Fail to decode %ld to timestamp", static_cast<long>(seconds));
    decodeFailed = true;
    return;
  }
  char formatted[64];
  const size_t length = strftime(formatted, sizeof formatted, format, &broken);
  // Kept in a member because the trace for time values in appendValue prints it after this call
  // returns.
  scratchText.assign(formatted, length);
  appendStr("{\"");
  appendStr(tag);
  appendStr("\":\"");
  appendStr(scratchText);
  if (with_millis) appendStr(Printf(".%03d", static_cast<int>(millis)));
  if (zulu) appendChar('Z');
  appendStr("\"}");
}

void CDCJsonTableRecord::appendInterval(int64_t millis) {
  const time_t when = static_cast<time_t>(millis / 1000);
  struct tm broken {};
  if (gmtime_r(&when, &broken) == nullptr) {
    VORN_ERROR(StreamsListener, "Fail to decode %ld to timestamp", static_cast<long>(when));
    decodeFailed = true;
    return;
  }
  appendStr("{\"");
  appendStr(CDCRecordFormat::TAG_INTERVAL);
  appendStr("\":\"");
  appendStr(Printf("P%dY%dM%dDT%dH%dM%dS", broken.tm_year, broken.tm_mon, broken.tm_mday,
                   broken.tm_hour, broken.tm_min, broken.tm_sec));
  appendStr("\"}");
}

// Writes null, booleans, strings and doubles as plain JSON, and other scalars as an object whose
// tag keeps the type that JSON has no word for. Maps and arrays go back through appendFields.
void CDCJsonTableRecord::appendValue(const DocValue& value) {
  const auto tagged = [this](const char* tag, const std::string& number) {
    appendStr("{\"");
    appendStr(tag);
    appendStr("\":");
    appendStr(number);
    appendChar('}');
  };
  // Rounds the seconds down, so that the rest is never negative: -1 ms becomes second -1 and part
  // 999, and -2000 ms becomes second -2 and part 0.
  const auto millis_split = [](int64_t millis, int64_t* seconds, int64_t* part) {
    *seconds = millis / 1000 - (millis % 1000 < 0 ? 1 : 0);
    *part = millis - *seconds * 1000;
  };
  switch (value.GetType()) {
    case DocType::kNull:
      appendStr("null");
      return;
    case DocType::kBoolean:
      appendStr(value.BoolValue() ? "true" : "false");
      return;
    case DocType::kString:
      appendChar('"');
      appendEscapedStr(value.GetBytes());
      appendChar('"');
      return;
    case DocType::kByte:
      tagged(CDCRecordFormat::TAG_BYTE, Printf("%d", static_cast<int>(value.INT64Value())));
      return;
    case DocType::kShort:
      tagged(CDCRecordFormat::TAG_SHORT, Printf("%d", static_cast<int>(value.INT64Value())));
      return;
    case DocType::kInt:
      tagged(CDCRecordFormat::TAG_INT, Printf("%d", static_cast<int>(value.INT64Value())));
      return;
    case DocType::kLong:
      tagged(CDCRecordFormat::TAG_LONG, Printf("%lld", static_cast<long long>(value.INT64Value())));
      return;
    case DocType::kFloat:
      tagged(CDCRecordFormat::TAG_FLOAT, Printf("%g", static_cast<double>(value.FloatValue())));
      return;
    case DocType::kDouble:
      appendStr(Printf("%.15g", value.DoubleValue()));
      return;
    case DocType::kDecimal:
      tagged(CDCRecordFormat::TAG_DECIMAL, Decimal(value.GetDecimal()).AsDecimalCStr());
      return;
    case DocType::kDate: {
      int64_t seconds = 0;
      // A date counts days: 1 gives 86400 seconds and so 1970-01-02. The multiplication is checked
      // because a stored value is not limited to days that fit in 64-bit seconds.
      if (__builtin_mul_overflow(value.INT64Value(), int64_t{86400}, &seconds)) {
        VORN_ERROR(StreamsListener, "Fail to decode %ld to timestamp",
                   static_cast<long>(value.INT64Value()));
        decodeFailed = true;
        return;
      }
      appendTemporal(CDCRecordFormat::TAG_DATE, "%Y-%m-%d", seconds, 0, false, false);
      return;
    }
    case DocType::kTime:
    case DocType::kTimestamp: {
      // A timestamp is written with its date and a closing Z, a time of day without both. Both
      // have three digits of milliseconds.
      const bool stamp = value.GetType() == DocType::kTimestamp;
      int64_t seconds = 0;
      int64_t part = 0;
      millis_split(value.INT64Value(), &seconds, &part);
      appendTemporal(stamp ? CDCRecordFormat::TAG_TIMESTAMP : CDCRecordFormat::TAG_TIME,
                     stamp ? "%Y-%m-%dT%H:%M:%S" : "%H:%M:%S", seconds, part, true, stamp);
      VORN_DEBUG(StreamsListener, "T_TIME intVal(%lld) seconds %lld millis %lld as %s",
                 static_cast<long long>(value.INT64Value()), static_cast<long long>(seconds),
                 static_cast<long long>(part), scratchText);
      return;
    }
    case DocType::kInterval:
      appendInterval(value.INT64Value());
      return;
    case DocType::kBinary:
      appendBinaryObject(value.GetBytes());
      return;
    case DocType::kMap:
    case DocType::kArray: {
      const bool array = value.GetType() == DocType::kArray;
      appendChar(array ? '[' : '{');
      // A map or array without a document object is written as an empty one.
      if (value.GetDocument() != nullptr) appendFields(*value.GetDocument());
      appendChar(array ? ']' : '}');
      return;
    }
    default:
      // The key is written already: a value of no known type stands as null.
      VORN_ERROR(StreamsListener, "Invalid type (%u) in the json document\n",
                 static_cast<unsigned>(value.GetType()));
      appendStr("null");
  }
}

void CDCJsonTableRecord::TraceFieldStack() const {
  // Asked first, so that no path is put together unless it will be traced.
  if (!TraceEnabled(Module::StreamsListener, TraceLevel::kDebug)) return;
  std::string stack;
  for (const DocKeyValue* field : fieldStack) {
    const std::string item = "->(" + std::string(field->key) + ")";
    // Stops at the first name that would pass the limit, so the trace shows the outer maps.
    if (stack.size() + item.size() > kFieldStackTraceBytes) break;
    stack += item;
  }
  VORN_DEBUG(StreamsListener, "field stack %s", stack);
}

void CDCJsonTableRecord::appendMutation(const DocKeyValue& field, ChangeOp op) {
  appendSeparator();
  std::vector<std::string_view> enclosing;
  // The keys on the field stack, outermost first, are the path down to this field. The caller must
  // therefore have pushed exactly the maps that enclose it.
  for (const DocKeyValue* map : fieldStack) enclosing.push_back(map->key);
  appendChar('{');
  appendMemberName(CDCRecordFormat::FIELD_PATH);
  appendEscapedPath(enclosing, field.key);
  appendChar(',');
  appendMemberName(CDCRecordFormat::FIELD_OP);
  appendChar('"');
  appendStr(changeOpToString(op));
  appendChar('"');
  // A delete has no value to show; its path and operation say everything.
  if (op == kOpSet) {
    appendChar(',');
    appendMemberName(CDCRecordFormat::FIELD_VALUE);
    appendValue(field.value);
  }
  appendChar('}');
}

// Walks the document and writes one mutation for each set or deleted field. A merged map is not
// written itself but entered: if a was merged and b inside it set, the result is one mutation with
// the path "a.b".
void CDCJsonTableRecord::appendMutations(Document& map) {
  if (!map.EnsureFullyDecoded().ok()) {
    decodeFailed = true;
    return;
  }
  for (const DocKeyValue* field : map.fields().live()) {
    const std::optional<ChangeOp> op = Classify(*field);
    if (!op) continue;
    if (*op == kOpDelete || *op == kOpSet) {
      appendMutation(*field, *op);
    } else if (field->value.GetType() == DocType::kMap && field->value.GetDocument() != nullptr) {
      VORN_DEBUG(StreamsListener, "Push %.*s to field stack", static_cast<int>(field->key.size()),
                 field->key.data());
      // Pushed only for the time of the recursion. The pop below runs even if the nested map fails
      // to decode, so the paths of later fields stay right.
      fieldStack.push_back(field);
      TraceFieldStack();
      appendMutations(*field->value.GetDocument());
      fieldStack.pop_back();
      VORN_DEBUG(StreamsListener, "Pop field stack");
    } else {
      if (field->value.GetType() != DocType::kArray) {
        VORN_DEBUG(StreamsListener,
                   "Leaf node has ct(%lld) < ut (%lld), dt(%lld) initialCopy(%d) key (%.*s)",
                   static_cast<long long>(field->times.create_time.time),
                   static_cast<long long>(field->times.update_time.time),
                   static_cast<long long>(field->times.delete_time.time), initialCopy ? 1 : 0,
                   static_cast<int>(field->key.size()), field->key.data());
      }
      // An array, or a leaf changed after its creation, comes out of GetOpInfo as a merge, but
      // there is nothing smaller to go down to. It is written as a set with the whole new value.
      appendMutation(*field, kOpSet);
    }
  }
}

const char* CDCJsonTableRecord::mutAsJsonString() {
  Document* doc = document();
  if (decodeFailed || doc == nullptr) return nullptr;
  // Made once, like the document text. The stack is emptied first so that paths start at the root.
  if (!mutMade) {
    mutMade = true;
    fieldStack.clear();
    scratchText.clear();
    setPrintBuf(mutText);
    appendChar('[');
    appendMutations(*doc);
    appendChar(']');
    unsetPrintBuf();
  }
  return decodeFailed ? nullptr : mutText.c_str();
}

// Writes debug text to whatever print target is current. The times are shown as stored, without
// replacing inherited ones as genJsonRecStr does.
void CDCJsonTableRecord::appendRowDebug() {
  Document* doc = document();
  if (decodeFailed) {
    appendStr(",doc:(Error)");
    return;
  }
  if (doc == nullptr) {
    appendStr(",doc:(NULL)");
    return;
  }
  if (const char* id = keyAsJsonString(); id != nullptr) appendStr(id);
  appendChar(',');
  appendStr(
      Printf("\"$opTime\":%llu", static_cast<unsigned long long>(doc->times().update_time.time)));
  appendChar(',');
  appendJsonDocDebug(*doc);
}

// Goes through all slots, empty and deleted ones included, whereas the record text uses live
// fields only. An empty slot is shown as nil and keeps its number. Times are written in hex as
// time.uniq.
void CDCJsonTableRecord::appendJsonDocDebug(Document& doc) {
  const auto pair = [](const TimeAndUniq& time) {
    return std::pair(static_cast<unsigned long long>(time.time),
                     static_cast<unsigned long long>(time.uniq));
  };
  const auto [rt, ru] = pair(doc.root_times().row_time);
  const auto [ct, cu] = pair(doc.times().create_time);
  const auto [ut, uu] = pair(doc.times().update_time);
  const auto [dt, du] = pair(doc.times().delete_time);
  appendStr(Printf(
      "doc:(hasDeletes:%u, rowts:%llx.%llx, ct:%llx.%llx, ut:%llx.%llx: dt:%llx.%llx, "
      "numchild %u : {",
      doc.root_times().has_deletes ? 1u : 0u, rt, ru, ct, cu, ut, uu, dt, du, doc.fields().size()));
  int index = 0;
  for (const DocKeyValue* field : doc.fields().slots()) {
    if (field == nullptr) {
      appendStr(Printf("\n%d:nil", index++));
      continue;
    }
    appendStr(Printf("\n%d:", index++));
    appendJsonValueDebug(*field);
  }
  appendStr("}\n");
}

void CDCJsonTableRecord::appendJsonValueDebug(const DocKeyValue& field) {
  const auto hex = [](const TimeAndUniq& time) {
    return std::pair(static_cast<unsigned long long>(time.time),
                     static_cast<unsigned long long>(time.uniq));
  };
  const auto [ct, cu] = hex(field.times.create_time);
  const auto [ut, uu] = hex(field.times.update_time);
  const auto [dt, du] = hex(field.times.delete_time);
  const DocValue& value = field.value;
  appendStr(
      Printf("ct:%llx.%llx, ut:%llx.%llx, dt:%llx.%llx, op:%s valtype:%u, keysize:%u, "
             "valuesize:%u, ",
             ct, cu, ut, uu, dt, du, internalOpTypeToString(value.op_type()),
             static_cast<unsigned>(value.GetType()), static_cast<unsigned>(field.key.size()),
             field.value_size));
  if (field.IsArrayElement()) {
    const ArrayIndexDescriptor& index = *field.array_index;
    const auto [it, iu] = hex(index.time);
    if (index.type == ArrayIndexTypeAssociative) {
      appendStr(Printf("arrayidx:associative, time:%llx.%llx ", it, iu));
      uint64_t uniq = 0;
      // Reads the bytes with the highest first: 01 02 gives 0x102. The limit of 8 is what the
      // 64-bit value can hold.
      for (uint8_t i = 0; i < index.uniq_length && i < 8; ++i) {
        uniq = uniq << 8 | static_cast<unsigned char>(index.uniq_bytes[i]);
      }
      appendStr(Printf("uniqsize:%u, uniq:%x ", static_cast<unsigned>(index.uniq_length),
                       static_cast<unsigned>(uniq)));
    } else {
      appendStr(Printf("arrayidx:absolute, time:%llx.%llx ", it, iu));
    }
  } else {
    appendStr(Printf("order:%u, key:%.*s, ", field.order_index, static_cast<int>(field.key.size()),
                     field.key.data()));
  }
  // Widens to long long, so the format passed in must use an ll length, decimal or hex.
  const auto integer = [&](const char* format) {
    appendStr(Printf(format, static_cast<long long>(value.INT64Value())));
  };
  switch (value.GetType()) {
    case DocType::kNull:
      appendStr("value:{$NULL:nil} ");
      break;
    case DocType::kBoolean:
      appendStr(Printf("value:{$BOOL:%u} ", value.BoolValue() ? 1u : 0u));
      break;
    case DocType::kString:
      // The length is passed along because the bytes need not end with a zero.
      appendStr(Printf("value:{size:%u, $STRING:%.*s} ",
                       static_cast<unsigned>(value.GetBytes().size()),
                       static_cast<int>(value.GetBytes().size()), value.GetBytes().data()));
      break;
    case DocType::kByte:
      appendStr(Printf("value:{$INT:%d} ", static_cast<int>(value.INT64Value())));
      break;
    case DocType::kShort:
      appendStr(Printf("value:{$INT16:%d} ", static_cast<int>(value.INT64Value())));
      break;
    case DocType::kInt:
      appendStr(Printf("value:{$INT32:%d} ", static_cast<int>(value.INT64Value())));
      break;
    case DocType::kLong:
      integer("value:{$INT64:%lld} ");
      break;
    case DocType::kFloat:
      appendStr(Printf("value:{$FLOAT:%f} ", static_cast<double>(value.FloatValue())));
      break;
    case DocType::kDouble:
      appendStr(Printf("value:{$DOUBLE:%f} ", value.DoubleValue()));
      break;
    case DocType::kDecimal:
      appendStr(Printf("value:{$DECIMAL: precision %d, scale %d, len %d} ",
                       value.GetDecimal().precision, value.GetDecimal().scale,
                       static_cast<int>(value.GetDecimal().unscaled.size())));
      break;
    case DocType::kDate:
      integer("value:{$DATE:%llx} ");
      break;
    case DocType::kTime:
      integer("value:{$TIME:%llx} ");
      break;
    case DocType::kTimestamp:
      integer("value:{$TIMESTAMP:%lld} ");
      break;
    case DocType::kInterval:
      integer("value:{$INTERVAL:%llx} ");
      break;
    case DocType::kBinary:
      appendStr(Printf("value:{size:%u, $BINARY:%.*s} ",
                       static_cast<unsigned>(value.GetBytes().size()),
                       static_cast<int>(value.GetBytes().size()), value.GetBytes().data()));
      break;
    case DocType::kMap:
    case DocType::kArray:
      // Nested documents are dumped by going back to appendJsonDocDebug, one call deeper for each
      // level.
      if (value.GetDocument() != nullptr) appendJsonDocDebug(*value.GetDocument());
      break;
    default:
      break;
  }
}

// ---- CDCBinaryTableRecord ----

CDCBinaryTableRecord::CDCBinaryTableRecord(Arena* arena, const CfIdPathMap* cfIdPathMap,
                                           const CompressedRow& row, bool isJsonTable,
                                           bool initialCopy, const char* rowData,
                                           uint32_t rowDataLen, uint32_t initialBufferSize)
    : CDCRecord(arena, cfIdPathMap, row, isJsonTable, initialCopy, rowData, rowDataLen,
                initialBufferSize) {
  if (decodeFailed) return;
  // Set before the return for deletes, so that a deleted row's result has its key too.
  cellResult.key = {key, keyLen};
  cellResult.isRowcolCF = isJsonTable;
  if (isRowDelete) return;
  // The cells are read up to the row's stated length, which must be what its pieces make.
  uint64_t pieces = 0;
  for (const FamilyValueIndex& family : row.cfindex()) pieces += family.cflen();
  // The base constructor has shown that key and pieces fit the data. Demanding that the stated row
  // length equals their sum keeps extractResult within those bytes.
  Status extracted =
      row.rowlen() == keyLen + pieces ? cellResult.extractResult(rowData, &row) : Status(EINVAL);
  if (!extracted.ok()) {
    VORN_ERROR(StreamsListener, "Fail to decode record %s, err %d.\n",
               DumpPrintableString({key, keyLen}), extracted.code());
    decodeFailed = true;
  }
}

// The whole key is written as binary; unlike a JSON table's key, no byte of it is read as a type.
void CDCBinaryTableRecord::appendKeyStr() {
  appendMemberName(CDCRecordFormat::ID);
  appendBinaryObject({key, keyLen});
}

// A binary row is reported as an update or a delete, never as an insert, so appendRow asks for
// mutations and not for a document.
void CDCBinaryTableRecord::genJsonRecStr() {
  if (isRowDelete) {
    appendRow(kRecordDelete, deleteTimestamp);
  } else {
    appendRow(kRecordUpdate, rowTimestamp);
  }
}

void CDCBinaryTableRecord::appendOneMut(std::string_view family, const VornCKeyValue& cell) {
  const std::string_view qualifier = cell.qualifierBytes();
  ChangeOp op = kOpPut;
  // The order of the tests matters when both marks are set: without a qualifier the family delete
  // wins, with one the exact delete does. A cell with neither mark is a put.
  if (cell.resultDelete != 0 && qualifier.empty()) {
    op = kOpDelete;
  } else if (cell.resultDeleteExact != 0) {
    op = kOpDeleteExact;
  } else if (cell.resultDelete != 0) {
    op = kOpDelete;
  }
  appendChar('{');
  appendMemberName(CDCRecordFormat::FIELD_PATH);
  // A change to a whole family has the family alone as its path; a cell has family and qualifier
  // joined by a dot.
  if (qualifier.empty()) {
    appendEscapedPath({}, family);
  } else {
    appendEscapedPath({family}, qualifier);
  }
  appendChar(',');
  appendMemberName(CDCRecordFormat::FIELD_OP);
  appendChar('"');
  appendStr(changeOpToString(op));
  appendStr("\",");
  appendMemberName(CDCRecordFormat::FIELD_VERSION);
  uint64_t version = static_cast<uint64_t>(cell.timestamp);
  // The latest timestamp stands for a cell without a version of its own. It gets the row's delete
  // time or timestamp, so that the reader sees a real one.
  if (VornCKeyValue::isLatestTimeStamp(cell.timestamp)) {
    version = isRowDelete ? deleteTimestamp : rowTimestamp;
  }
  appendStr(Printf("%llu", static_cast<unsigned long long>(version)));
  if (op == kOpPut) {
    appendChar(',');
    appendMemberName(CDCRecordFormat::FIELD_VALUE);
    appendBinaryObject(cell.valueBytes());
  }
  appendChar('}');
}

const char* CDCBinaryTableRecord::mutAsJsonString() {
  if (decodeFailed) return nullptr;
  if (!mutMade) {
    mutMade = true;
    setPrintBuf(mutText);
    appendChar('[');
    // A record without families is logged but does not fail; its mutations are an empty list.
    if (cellResult.getFamilyCount() == 0) {
      VORN_ERROR(StreamsListener, "decode record %s has no family.\n",
                 DumpPrintableString({key, keyLen}));
    }
    // decodeFailed is part of the condition because the break below leaves only the loop over the
    // cells.
    for (size_t f = 0; f < cellResult.getFamilyCount() && !decodeFailed; ++f) {
      const VornColumnFamily& family = *cellResult.getFamily(f);
      // A family that the map does not name is written as its id.
      const std::string* path = cfIdPathMap != nullptr ? cfIdPathMap->Lookup(family.id) : nullptr;
      const std::string name = path != nullptr ? *path : std::to_string(family.id);
      for (uint32_t i = 0; i < family.getCellCount(); ++i) {
        const VornCKeyValue* cell = cellResult.getKeyValue(f, i);
        if (cell == nullptr) {
          VORN_ERROR(StreamsListener, "keyvalue %d in record %s is NULL\n", static_cast<int>(i),
                     DumpPrintableString({key, keyLen}));
          decodeFailed = true;
          break;
        }
        appendSeparator();
        appendOneMut(name, *cell);
      }
    }
    appendChar(']');
    unsetPrintBuf();
  }
  return decodeFailed ? nullptr : mutText.c_str();
}

// ---- The change-data part of a message row ----

namespace {

// Lowest byte first, independent of the machine: 2C 01 00 00 gives 300. The cast to unsigned char
// keeps bytes from 0x80 up from being sign-extended.
uint32_t LittleEndian32(const char* bytes) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

// One message value as the JSON text of its change, or EIO.
Result<std::string_view> ChangeText(Arena& arena, const ChangeDataMaps& maps, const FeedLabel& feed,
                                    std::string_view value) {
  // Sizes are kept in 64 bits so that adding two 32-bit lengths from the message cannot wrap.
  const uint64_t size = value.size();
  uint64_t at = 0;
  uint64_t change_len = 0;
  uint64_t data_len = 0;
  if (size - at >= 4) {
    change_len = LittleEndian32(value.data() + at);
    at += 4;
  }
  if (size - at >= 4) {
    data_len = LittleEndian32(value.data() + at);
    at += 4;
  }
  // The value is two 4-byte lengths, the change and the row data, and must end exactly there. With
  // lengths 20 and 30 it has 58 bytes; one byte more or less is an error. The pointers below rely
  // on this test.
  if (at + change_len + data_len != size) {
    VORN_ERROR(StreamsListener,
               "Corrupted length, Feed Stream [%s] Topic: [%s] feedid %d: curLoc %d rawLen %d "
               "iovecLen %d totalSize %d",
               feed.stream, feed.topic, feed.partition, static_cast<int>(at),
               static_cast<int>(change_len), static_cast<int>(data_len), static_cast<int>(size));
    return Status(EIO);
  }
  RawChangeData change;
  if (!change.ParseFromArray(value.data() + at, static_cast<int>(change_len))) {
    VORN_ERROR(StreamsListener,
               "Failed to parse RawChangeData, Feed Stream [%s] Topic: [%s] feedid %d", feed.stream,
               feed.topic, feed.partition);
    return Status(EIO);
  }
  const char* data = value.data() + at + change_len;
  const auto length = static_cast<uint32_t>(data_len);
  // A first guess at the text size, as base64, escapes and member names make the text longer than
  // the data: 1000 bytes reserve 3256. The cap keeps it in 32 bits.
  const auto scratch = static_cast<uint32_t>(std::min<uint64_t>(data_len * 3 + 256, UINT32_MAX));
  const bool json = change.has_isjson() && change.isjson();
  const bool initial = change.has_isinsert() && change.isinsert();
  // Only one of the two is filled. They are declared out here so that the record outlives the
  // branch and `record` stays valid up to the copy.
  std::optional<CDCJsonTableRecord> json_record;
  std::optional<CDCBinaryTableRecord> binary_record;
  CDCRecord* record = nullptr;
  if (json) {
    record = &json_record.emplace(&arena, maps.json, change.crow(), json, initial, data, length,
                                  scratch);
  } else {
    record = &binary_record.emplace(&arena, maps.binary, change.crow(), json, initial, data, length,
                                    scratch);
  }
  const char* text = record->recAsJsonString();
  // Both tests are needed: a record that failed in its constructor returns an error text, not
  // null, and that text must not be delivered as a change.
  if (text == nullptr || record->decode_failed()) {
    VORN_DEBUG(StreamsListener, "Fetched a NULL cdc record, Feed Stream [%s] Topic: [%s] feedid %d",
               feed.stream, feed.topic, feed.partition);
    return Status(EIO);
  }
  // The text belongs to the record, which ends with this function, so the arena takes a copy.
  return arena.Copy({text, record->recordLength()});
}

}  // namespace

// Replaces each message's raw value with its JSON text in the arena, which must therefore live as
// long as the row is used. A message that fails gets an empty value and the others are still
// decoded; the result is the status of the last failure.
Status DecodeCDCRecord(Arena& arena, const ChangeDataMaps& maps, const FeedLabel& feed,
                       MessageRow* row) {
  Status result;
  for (MessageRow::Message& message : row->messages) {
    const Result<std::string_view> text = ChangeText(arena, maps, feed, message.value);
    if (text.ok()) {
      message.value = *text;
    } else {
      message.value = {};
      result = text.status();
    }
  }
  return result;
}

}  // namespace vorn::fs
