#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "rowfmt/doc/time_descriptor.h"
#include "streams/core/message_row.h"
#include "table/json/json_codec.h"
#include "table/rows/c_result.h"

namespace vorn::fs {

class Arena;
class CfIdPathMap;
class CompressedRow;
class DocValue;
class Document;
class JsonRecord;
struct DocKeyValue;

// The texts of change records.
namespace CDCRecordFormat {
inline constexpr char RECORD_INSERT[] = "$RECORD_INSERT";
inline constexpr char RECORD_UPDATE[] = "$RECORD_UPDATE";
inline constexpr char RECORD_DELETE[] = "$RECORD_DELETE";
inline constexpr char UNKNOWN[] = "$UNKNOWN";
inline constexpr char OP_NULL[] = "$NULL";
inline constexpr char OP_SET[] = "$SET";
inline constexpr char OP_MERGE[] = "$MERGE";
inline constexpr char OP_DELETE[] = "$DELETE";
inline constexpr char OP_DELETE_EXACT[] = "$DELETE_EXACT";
inline constexpr char OP_PUT[] = "$PUT";
inline constexpr char ID[] = "_id";
inline constexpr char OP_TYPE[] = "$opType";
inline constexpr char OP_TIME[] = "$opTime";
inline constexpr char MUTATIONS[] = "$mutations";
inline constexpr char DOCUMENT[] = "$$document";
inline constexpr char FIELD_PATH[] = "$fieldPath";
inline constexpr char FIELD_OP[] = "$fieldOp";
inline constexpr char FIELD_VALUE[] = "$fieldValue";
inline constexpr char FIELD_VERSION[] = "$fieldVersion";
inline constexpr char TAG_BYTE[] = "$numberByte";
inline constexpr char TAG_SHORT[] = "$numberShort";
inline constexpr char TAG_INT[] = "$numberInt";
inline constexpr char TAG_LONG[] = "$numberLong";
inline constexpr char TAG_FLOAT[] = "$numberFloat";
inline constexpr char TAG_DECIMAL[] = "$decimal";
inline constexpr char TAG_DATE[] = "$dateDay";
inline constexpr char TAG_TIME[] = "$time";
inline constexpr char TAG_TIMESTAMP[] = "$date";
inline constexpr char TAG_INTERVAL[] = "$interval";
inline constexpr char TAG_BINARY[] = "$binary";
// The "=" that end a Base64 text, by the input's length modulo 3.
inline constexpr int ModTable[] = {0, 2, 1};
}  // namespace CDCRecordFormat

enum ChangeDataRecordType { kRecordInsert = 1, kRecordUpdate = 2, kRecordDelete = 3 };
enum ChangeOp {
  kOpNull = 1,
  kOpSet = 2,
  kOpMerge = 3,
  kOpDelete = 4,
  kOpDeleteExact = 5,
  kOpPut = 6,
};

const char* recordTypeToString(int type);
const char* changeOpToString(int op);
const char* internalOpTypeToString(int op);  // A document value's own operation.

// What a create, an update and a delete time say happened to a value. EINVAL without a place for
// the result, EIO without an update time.
Status GetOpInfo(const TimeAndUniq* ct, const TimeAndUniq* ut, const TimeAndUniq* dt, bool leaf,
                 bool initialCopy, uint64_t rowTimestamp, uint64_t* opTime, ChangeOp* op);

// One change row of a table, and its JSON text: the row key, the kind and time of the change, and
// the inserted document or the list of changed fields or cells. Built on the thread that decodes
// the row, over row bytes and an arena that outlive it; texts are made on first request and kept.
// Table bytes never reach the text unescaped, and every length is checked before it is used.
class CDCRecord {
 public:
  CDCRecord(Arena* arena, const CfIdPathMap* cfIdPathMap, const CompressedRow& row,
            bool isJsonTable, bool initialCopy, const char* rowData, uint32_t rowDataLen,
            uint32_t initialBufferSize);
  virtual ~CDCRecord() = default;
  CDCRecord(const CDCRecord&) = delete;
  CDCRecord& operator=(const CDCRecord&) = delete;

  // The record's text and its length, or null when it cannot be made. A record that did not
  // decode answers "decode record failed" with length 0.
  const char* recAsJsonString();
  uint32_t recordLength() const { return static_cast<uint32_t>(recordText.size()); }
  const char* keyAsJsonString();
  virtual const char* docAsJsonString() = 0;
  virtual const char* mutAsJsonString() = 0;

  bool decode_failed() const { return decodeFailed; }

  // ---- Text ----
  // Each appends to the print target; the Buf forms to the buffer given.
  void appendChar(char c) { appendCharToBuf(*printTarget, c); }
  static void appendCharToBuf(std::string& buf, char c) { buf.push_back(c); }
  void removeCharFromBack() { removeCharFromBufBack(*printTarget); }
  static void removeCharFromBufBack(std::string& buf) {
    if (!buf.empty()) buf.pop_back();
  }
  void appendStr(std::string_view text) { appendStrToBuf(*printTarget, text); }
  static void appendStrToBuf(std::string& buf, std::string_view text) { buf.append(text); }
  // The bytes as they stand inside a JSON string, escaped as JSON asks; nothing is cut.
  void appendEscapedStr(std::string_view bytes);
  void appendBase64EncodedData(std::string_view bytes);
  void checkAndIncRecStrLimit(size_t n) { checkAndIncStrLimit(*printTarget, n); }
  static void checkAndIncStrLimit(std::string& buf, size_t n);
  void setPrintBuf(std::string& buf);
  void unsetPrintBuf();

  // The bytes that JSON needs escaped, and the escape of one byte (none for another byte).
  static size_t countJsonEscapeChar(std::string_view bytes);
  static std::optional<std::string_view> toEscapeChar(unsigned char c, char (&out)[7]);

 protected:
  virtual void genJsonRecStr() = 0;
  virtual void appendKeyStr() = 0;
  void appendRow(ChangeDataRecordType type, uint64_t opTime);
  // `"name":`, the start of a member.
  void appendMemberName(std::string_view name) {
    appendChar('"');
    appendStr(name);
    appendStr("\":");
  }
  // {"$binary":"..."}, the bytes in Base64.
  void appendBinaryObject(std::string_view bytes);
  // A comma, unless the target ends in the bracket that opens a list.
  void appendSeparator() {
    if (!printTarget->empty() && printTarget->back() != '[') appendChar(',');
  }
  // The path of a field as a JSON string: the enclosing keys, each followed by a point, then its
  // own key.
  void appendEscapedPath(const std::vector<std::string_view>& enclosing, std::string_view own);

  Arena* arena;
  bool decodeFailed = false;
  const CfIdPathMap* cfIdPathMap;
  const CompressedRow* row;
  bool isJsonTable;
  bool initialCopy;
  const char* rowData;
  uint32_t rowDataLen;
  const char* key;
  uint32_t keyLen = 0;
  uint64_t rowTimestamp = 0;
  bool isRowDelete = false;
  uint64_t deleteTimestamp = 0;
  int32_t numFamilies = 0;
  // The families' pieces follow the key in the row bytes; false when their lengths pass the end.
  bool lengthsFit = false;

  std::string recordText, keyText, docText, mutText, scratchText;

 private:
  std::string* printTarget = &recordText;
  std::string* savedTarget = nullptr;
  bool keyMade = false;
};

// A change of a JSON table's row: the document decoded from the row's family pieces.
class CDCJsonTableRecord : public CDCRecord {
 public:
  CDCJsonTableRecord(Arena* arena, const CfIdPathMap* cfIdPathMap, const CompressedRow& row,
                     bool isJsonTable, bool initialCopy, const char* rowData, uint32_t rowDataLen,
                     uint32_t initialBufferSize);

  const char* docAsJsonString() override;
  const char* mutAsJsonString() override;

  // Debug forms of the record, its document and one value.
  void appendRowDebug();
  void appendJsonDocDebug(Document& doc);
  void appendJsonValueDebug(const DocKeyValue& field);

 private:
  void genJsonRecStr() override;
  void appendKeyStr() override;
  Document* document() const;
  // The field's change, or none after a classification that failed.
  std::optional<ChangeOp> Classify(const DocKeyValue& field);
  void appendFields(Document& map);
  void appendValue(const DocValue& value);
  void appendTemporal(const char* tag, const char* format, int64_t seconds, int64_t millis,
                      bool with_millis, bool zulu);
  void appendInterval(int64_t millis);
  void appendMutation(const DocKeyValue& field, ChangeOp op);
  void appendMutations(Document& map);
  void TraceFieldStack() const;

  std::vector<PerCFRowCol> familyPieces;
  JsonRecord* jsonRecord = nullptr;
  std::vector<const DocKeyValue*> fieldStack;
  bool docMade = false;
  bool mutMade = false;
};

// A change of a binary table's row: its cells, family by family.
class CDCBinaryTableRecord : public CDCRecord {
 public:
  CDCBinaryTableRecord(Arena* arena, const CfIdPathMap* cfIdPathMap, const CompressedRow& row,
                       bool isJsonTable, bool initialCopy, const char* rowData, uint32_t rowDataLen,
                       uint32_t initialBufferSize);

  const char* docAsJsonString() override { return nullptr; }
  const char* mutAsJsonString() override;

 private:
  void genJsonRecStr() override;
  void appendKeyStr() override;
  void appendOneMut(std::string_view family, const VornCKeyValue& cell);

  VornCResult cellResult;
  bool mutMade = false;
};

// The family paths of a change-data topic's source table, by which its change rows are read.
struct ChangeDataMaps {
  const CfIdPathMap* json = nullptr;    // Of a JSON table.
  const CfIdPathMap* binary = nullptr;  // Of a binary table.
};

// Names a partition in lines.
struct FeedLabel {
  std::string_view stream;
  std::string_view topic;
  int32_t partition = 0;
};

// The change-data part of decoding a message row: each message value, two little-endian 32-bit
// lengths, a RawChangeData of the first and the change row's bytes of the second, becomes the JSON
// text of its change, in `arena`. Every message is converted; EIO when one was not such a value or
// could not be rendered, and that one is left empty.
Status DecodeCDCRecord(Arena& arena, const ChangeDataMaps& maps, const FeedLabel& feed,
                       MessageRow* row);

}  // namespace vorn::fs
