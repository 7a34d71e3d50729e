// Change rows of JSON and binary tables as the texts a change-data consumer reads.

#include "streams/core/cdc_record.h"

#include <gmock/gmock.h>

#include <climits>
#include <string>

#include "base/arena.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/byte_writer.h"
#include "rowfmt/doc/decimal.h"
#include "rowfmt/doc/doc_key_value.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_writer.h"
#include "rowfmt/rowcol_encoder.h"
#include "support/status_matchers.h"
#include "table/core/cf_id_path_map.h"

namespace vorn::fs {
namespace {

// Builds change rows byte by byte and checks the JSON texts that DecodeCDCRecord puts in their
// place. A test describes a row as a Change, with documents serialized by Piece or cells written
// by an encoder. Value then frames it, and Decode runs the decoder over one or more such messages
// and copies the texts out. JSON rows are decoded with the family map json_paths_ and binary rows
// with cell_names_. The last test calls GetOpInfo directly, which picks the operation from a
// field's creation, update and delete times.
constexpr uint64_t kRowTime = 5000;
constexpr int32_t kDocFamily = 1;
constexpr int32_t kCellFamily = 2;

// A change row as a change-data stream carries it: the two lengths, the description, the row.
struct Change {
  std::string key;                  // Of the source row, lead byte included.
  std::vector<std::string> pieces;  // One for each family, in id order from `first_family`.
  int32_t first_family = kDocFamily;
  bool json = true;
  bool insert = false;
  bool row_delete = false;
  uint64_t delete_time = 7000;
  std::optional<uint32_t> stated_key_len;     // In place of the key's own length.
  std::optional<uint32_t> stated_family_len;  // In place of the first piece's length.

  // The row's bytes are the key followed by the pieces, and the description lists one length for
  // each piece. Ids count up from first_family, so two pieces starting at 2 become families 2 and
  // 3.
  std::string Value() const {
    RawChangeData raw;
    CompressedRow& row = *raw.mutable_crow();
    std::string bytes = key;
    int32_t id = first_family;
    for (const std::string& piece : pieces) {
      FamilyValueIndex& family = *row.add_cfindex();
      // The entry was added just above, so a size of 1 means the first piece. A stated length
      // changes the description only and leaves the bytes as they are.
      family.set_cfid(id++);
      family.set_cflen(row.cfindex_size() == 1 && stated_family_len ? *stated_family_len
                                                                    : piece.size());
      bytes += piece;
    }
    row.set_keylen(stated_key_len.value_or(key.size()));
    // The true size even when a key or family length is misstated, so that such a row is wrong
    // only inside and its outer lengths still add up.
    row.set_rowlen(bytes.size());
    row.set_timestamp(kRowTime);
    if (row_delete) {
      row.set_isdelete(true);
      row.set_rowdeletetime(delete_time);
    }
    raw.set_isjson(json);
    if (insert) raw.set_isinsert(true);
    const std::string described = raw.SerializeAsString();
    return LittleEndian(described.size()) + LittleEndian(bytes.size()) + described + bytes;
  }

  // Lowest byte first: 300 becomes 2c 01 00 00. Four bytes hold sizes below 2^32.
  static std::string LittleEndian(size_t n) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(n >> (8 * i));
    return bytes;
  }
};

class CdcRecordTest : public testing::Test {
 protected:
  CdcRecordTest() : json_paths_(false, 7), cell_names_(false, 7) {
    bool changed = false;
    (void)json_paths_.InsertOrReplace(kDocFamily, &root_path_, &changed);
    (void)cell_names_.InsertOrReplace(kCellFamily, &cell_family_, &changed);
  }

  // The document's bytes, with its own times and those of its fields.
  std::string Piece(Document& document) {
    std::string bytes;
    ByteWriter writer(AppendBytes(&bytes));
    // The field times have to be kept, because the decoder tells sets, deletes and merges apart by
    // them.
    EXPECT_OK(RowColSerialize(document, writer, {.keep_field_times = true}));
    return bytes;
  }

  Document* NewDocument() {
    // The document is allocated from the fixture's arena, so tests use the pointer freely and do
    // not delete it.
    Document* document = Document::NewRoot(arena_);
    document->root_times().row_time = {.time = static_cast<int64_t>(kRowTime)};
    return document;
  }

  // The texts that the values of a row of these changes become, and the decoding's result.
  Status Decode(const std::vector<Change>& changes, std::vector<std::string>* texts) {
    // The values stay here through the decoding and the texts are copied afterwards, so what a
    // caller gets depends on neither the row nor the arena.
    std::vector<std::string> values;
    for (const Change& change : changes) values.push_back(change.Value());
    MessageRow row;
    for (const std::string& value : values) row.messages.push_back({.value = value});
    const Status result = DecodeCDCRecord(arena_, {.json = &json_paths_, .binary = &cell_names_},
                                          {.stream = "/s", .topic = "t", .partition = 0}, &row);
    texts->clear();
    for (const MessageRow::Message& message : row.messages) texts->emplace_back(message.value);
    return result;
  }

  std::string Text(const Change& change) {
    std::vector<std::string> texts;
    // A failed decoding is recorded but does not stop the test; the caller then compares whatever
    // text came out.
    EXPECT_OK(Decode({change}, &texts));
    return texts.empty() ? std::string() : texts[0];
  }

  Arena arena_;
  // The maps are given pointers to these two strings. Declared before the maps, the strings are
  // built earlier and destroyed later than they are.
  const std::string root_path_;
  const std::string cell_family_ = "cf";
  CfIdPathMap json_paths_;
  CfIdPathMap cell_names_;
};

std::string DecimalBytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(CdcRecordTest, AnInsertedDocumentShowsEveryTypeAsItsTag) {
  Document* doc = NewDocument();
  const std::string decimal = DecimalBytes({0x0f});
  ASSERT_OK(doc->setNull("a"));
  ASSERT_OK(doc->set("b", true));
  ASSERT_OK(doc->set("c", std::string_view("text")));
  ASSERT_OK(doc->set("d", int8_t{-5}));
  ASSERT_OK(doc->set("e", int16_t{300}));
  ASSERT_OK(doc->set("f", int32_t{70000}));
  ASSERT_OK(doc->set("g", int64_t{-9000000000}));
  ASSERT_OK(doc->set("h", 1.5f));
  // A double is written as a bare number, here 1, whereas the float above it gets a tag.
  ASSERT_OK(doc->set("i", 1.0));
  // The single byte 0x0f is 15, and a scale of 1 puts one digit after the point: 1.5.
  ASSERT_OK(doc->set("j", DecimalValue{.scale = 1, .precision = 2, .unscaled = decimal}));
  // Dates count days from 1970-01-01, so 1 is the second of January. In the next line a time of -1
  // millisecond wraps round to the last one of the day, 23:59:59.999.
  ASSERT_OK(doc->setDate("k", 1));
  ASSERT_OK(doc->setTime("l", -1));
  ASSERT_OK(doc->setTimestamp("m", 1000));
  ASSERT_OK(doc->setInterval("n", 0));
  ASSERT_OK(doc->setBinary("o", "ab"));
  // The dotted path makes x a field inside a map p, and the text shows it nested.
  ASSERT_OK(doc->set("p.x", int64_t{1}));
  const DocValue elements[] = {DocValue::Int8(1), DocValue::Utf8("s")};
  ASSERT_OK(doc->setArray("q", elements));

  // The lead byte 0x03 marks a string key and does not appear in the _id.
  EXPECT_EQ(Text({.key = "\x03k1", .pieces = {Piece(*doc)}, .insert = true}),
            "{\"_id\":\"k1\",\"$opType\":\"$RECORD_INSERT\",\"$opTime\":5000,\"$$document\":{"
            "\"a\":null,\"b\":true,\"c\":\"text\",\"d\":{\"$numberByte\":-5},"
            "\"e\":{\"$numberShort\":300},\"f\":{\"$numberInt\":70000},"
            "\"g\":{\"$numberLong\":-9000000000},\"h\":{\"$numberFloat\":1.5},\"i\":1,"
            "\"j\":{\"$decimal\":1.5},\"k\":{\"$dateDay\":\"1970-01-02\"},"
            "\"l\":{\"$time\":\"23:59:59.999\"},\"m\":{\"$date\":\"1970-01-01T00:00:01.000Z\"},"
            "\"n\":{\"$interval\":\"P70Y0M1DT0H0M0S\"},\"o\":{\"$binary\":\"YWI=\"},"
            "\"p\":{\"x\":{\"$numberLong\":1}},\"q\":[{\"$numberByte\":1},\"s\"]}}");
}

TEST_F(CdcRecordTest, NamesAndStringsKeepEveryByteAsValidJson) {
  Document* doc = NewDocument();
  // The length is given because the text holds a zero byte: without it the string would end after
  // five characters instead of ten.
  const std::string value("a\"b\\c\0d\x7f\xc3\xa9", 10);
  const std::string name = "q\x01\x1f\t";
  ASSERT_OK(doc->set(std::string_view(name), std::string_view(value)));
  ASSERT_OK(doc->set("plain", std::string_view(value)));
  const std::string key = std::string("\x03") + "k\n" + std::string(1, '\0');
  // Control characters are escaped, by a short form where there is one, as for tab and newline.
  // The byte 0x7f and the two-byte character after it pass unchanged. Fields come out in name
  // order, so "plain" precedes the name set first.
  EXPECT_EQ(Text({.key = key, .pieces = {Piece(*doc)}, .insert = true}),
            "{\"_id\":\"k\\n\\u0000\",\"$opType\":\"$RECORD_INSERT\",\"$opTime\":5000,"
            "\"$$document\":{\"plain\":\"a\\\"b\\\\c\\u0000d\x7f\xc3\xa9\","
            "\"q\\u0001\\u001f\\t\":\"a\\\"b\\\\c\\u0000d\x7f\xc3\xa9\"}}");
}

TEST_F(CdcRecordTest, BinaryKeysAndValuesAreBase64) {
  // One, two and three bytes cover the three paddings of base64: two signs, one and none. The same
  // bytes serve as key and as value.
  for (const auto& [bytes, text] : std::vector<std::pair<std::string, std::string>>{
           {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}}) {
    Document* doc = NewDocument();
    ASSERT_OK(doc->setBinary("v", bytes));
    EXPECT_EQ(Text({.key = "\x0f" + bytes, .pieces = {Piece(*doc)}, .insert = true}),
              "{\"_id\":{\"$binary\":\"" + text +
                  "\"},\"$opType\":\"$RECORD_INSERT\",\"$opTime\":5000,\"$$document\":{\"v\":{"
                  "\"$binary\":\"" +
                  text + "\"}}}");
  }
}

TEST_F(CdcRecordTest, ANestedUpdateListsTheChangedFieldsByPath) {
  // Created at 100; at 200 one inner field of m was set, z deleted, and the array replaced. A
  // change row holds only what changed.
  const TimeAndUniq created{100, 0}, changed{200, 0};
  Document* doc = NewDocument();
  ASSERT_OK(doc->set("m.set", int64_t{2}));
  // The null is only a holder for the times: the delete time set below makes z a $DELETE without a
  // value.
  ASSERT_OK(doc->setNull("z"));
  const DocValue elements[] = {DocValue::Utf8("x")};
  ASSERT_OK(doc->setArray("arr", elements));
  // The reported $opTime of 200 is this update time, not the 5000 of the row.
  doc->times() = {.create_time = created, .update_time = changed};
  // Finds the field by its path and replaces its times. ASSERT leaves only the lambda, so a
  // missing path is reported and the test continues.
  const auto times = [&](const char* path, TimeDescriptor descriptor) {
    DocKeyValue* field = doc->GetKeyValueAtPath(path);
    ASSERT_NE(field, nullptr) << path;
    field->times = descriptor;
  };
  // Created earlier than it was updated, the map m is merged: it gets no entry itself, and the
  // decoder goes down to m.set.
  times("m", {.create_time = created, .update_time = changed});
  // Equal creation and update times make this field a $SET, listed under its full path.
  times("m.set", {.create_time = changed, .update_time = changed});
  times("z", {.update_time = changed, .delete_time = changed});
  times("arr", {.create_time = created, .update_time = changed});
  EXPECT_EQ(Text({.key = "\x03k", .pieces = {Piece(*doc)}}),
            "{\"_id\":\"k\",\"$opType\":\"$RECORD_UPDATE\",\"$opTime\":200,\"$mutations\":["
            "{\"$fieldPath\":\"arr\",\"$fieldOp\":\"$SET\",\"$fieldValue\":[\"x\"]},"
            "{\"$fieldPath\":\"m.set\",\"$fieldOp\":\"$SET\",\"$fieldValue\":{\"$numberLong\":2}},"
            "{\"$fieldPath\":\"z\",\"$fieldOp\":\"$DELETE\"}]}");
}

TEST_F(CdcRecordTest, ARowDeleteHasOnlyItsKeyAndTime) {
  // No pieces are needed for a delete, and its time is the row's delete time of 7000 rather than
  // the row time.
  EXPECT_EQ(Text({.key = "\x03k", .row_delete = true}),
            "{\"_id\":\"k\",\"$opType\":\"$RECORD_DELETE\",\"$opTime\":7000}");
  // A binary row's key has no lead byte, so all of "row" is encoded, as "cm93".
  EXPECT_EQ(Text({.key = "row", .json = false, .row_delete = true}),
            "{\"_id\":{\"$binary\":\"cm93\"},\"$opType\":\"$RECORD_DELETE\",\"$opTime\":7000}");
  // A document delete at time 1 inherits the row's time; a binary row's keeps it.
  EXPECT_EQ(Text({.key = "\x03k", .row_delete = true, .delete_time = 1}),
            "{\"_id\":\"k\",\"$opType\":\"$RECORD_DELETE\",\"$opTime\":5000}");
  EXPECT_EQ(Text({.key = "row", .json = false, .row_delete = true, .delete_time = 1}),
            "{\"_id\":{\"$binary\":\"cm93\"},\"$opType\":\"$RECORD_DELETE\",\"$opTime\":1}");
}

TEST_F(CdcRecordTest, ABinaryRowListsItsCellsFamilyByFamily) {
  std::string cells;
  RowColEncoder encoder(AppendBytes(&cells));
  ASSERT_EQ(encoder.PutColumn("gone"), 0);
  // The largest time stands for no time of its own, so the cell shows the row's 5000. The other
  // cells keep theirs: 250, 300 and 10.
  ASSERT_EQ(encoder.PutValue(INT64_MAX, true), 0);
  ASSERT_EQ(encoder.PutDelete(), 0);
  ASSERT_EQ(encoder.PutColumn("one"), 0);
  ASSERT_EQ(encoder.PutValue(250, true), 0);
  ASSERT_EQ(encoder.PutDeleteExact(), 0);
  ASSERT_EQ(encoder.PutColumn("q\""), 0);
  ASSERT_EQ(encoder.PutValue(300, true), 0);
  ASSERT_EQ(encoder.PutBinary("v"), 0);
  // Family 3 has no name in the map: it is written as its id.
  std::string unnamed;
  // Each family is a piece of its own and so needs its own encoder and string.
  RowColEncoder other(AppendBytes(&unnamed));
  ASSERT_EQ(other.PutColumn("c"), 0);
  ASSERT_EQ(other.PutValue(10, true), 0);
  ASSERT_EQ(other.PutBinary("abc"), 0);
  EXPECT_EQ(
      Text({.key = "row", .pieces = {cells, unnamed}, .first_family = kCellFamily, .json = false}),
      "{\"_id\":{\"$binary\":\"cm93\"},\"$opType\":\"$RECORD_UPDATE\",\"$opTime\":5000,"
      "\"$mutations\":["
      "{\"$fieldPath\":\"cf.gone\",\"$fieldOp\":\"$DELETE\",\"$fieldVersion\":5000},"
      "{\"$fieldPath\":\"cf.one\",\"$fieldOp\":\"$DELETE_EXACT\",\"$fieldVersion\":250},"
      "{\"$fieldPath\":\"cf.q\\\"\",\"$fieldOp\":\"$PUT\",\"$fieldVersion\":300,"
      "\"$fieldValue\":{\"$binary\":\"dg==\"}},"
      "{\"$fieldPath\":\"3.c\",\"$fieldOp\":\"$PUT\",\"$fieldVersion\":10,"
      "\"$fieldValue\":{\"$binary\":\"YWJj\"}}]}");
}

TEST_F(CdcRecordTest, ABadChangeFailsItsOwnMessageWithEioAndTheOthersAreRead) {
  Document* doc = NewDocument();
  ASSERT_OK(doc->set("a", int64_t{1}));
  const std::string piece = Piece(*doc);
  // The sound change follows the bad one in each row, which shows that decoding goes on after a
  // failure.
  const Change good{.key = "\x03k", .pieces = {piece}, .insert = true};
  Change long_key = good;
  long_key.stated_key_len = 1000;  // Beyond the row's bytes.
  Change bad_key = good;
  bad_key.key = "\x07k";  // A JSON key of neither string nor binary type.
  // A family length beyond the row's bytes, in a JSON row and in a binary one.
  Change long_family = good;
  long_family.stated_family_len = UINT32_MAX;
  Change long_cells{.key = "row", .pieces = {"abc"}, .first_family = kCellFamily, .json = false};
  // Chosen so that a 32-bit sum would wrap: the key's 3 bytes plus 4294967293 is 2^32, which
  // becomes 0 and would seem to fit.
  long_cells.stated_family_len = UINT32_MAX - 2;
  std::vector<std::string> texts;
  for (const Change& bad : {long_key, bad_key, long_family, long_cells}) {
    // One EIO stands for the whole row, although only the first message failed; that message is
    // left empty and the second has its usual text.
    EXPECT_EQ(Decode({bad, good}, &texts), EIO);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "");
    EXPECT_EQ(texts[1], Text(good));
  }
  // Values whose lengths do not add up to their size, from one to three bytes on.
  MessageRow row;
  const std::string whole = good.Value();
  // The first two are too short for the two four-byte lengths. The others are a sound value with
  // one byte cut off and with one too many, so surplus bytes fail as well.
  const std::string values[] = {"x", "xyz", whole.substr(0, whole.size() - 1), whole + "!"};
  for (const std::string& value : values) row.messages.push_back({.value = value});
  EXPECT_EQ(DecodeCDCRecord(arena_, {.json = &json_paths_}, {}, &row), EIO);
  for (const MessageRow::Message& message : row.messages) EXPECT_EQ(message.value, "");
}

TEST(GetOpInfoTest, ClassifiesByTheThreeTimes) {
  // The last two share the time 20 and differ in the second number, which orders changes made at
  // the same time.
  const TimeAndUniq none, t1{10, 0}, t2{20, 0}, t2b{20, 1};
  const struct {
    // A delete counts only if it is not older than the update: {t1, t2, t2} is a delete, but {t1,
    // t2b, t2} is a merge because the update is later by its second number. With equal creation
    // and update times, a leaf is set and a container is merged, unless the delete has that same
    // time too, when the container is set.
    TimeAndUniq ct, ut, dt;
    bool leaf;
    ChangeOp op;
  } cases[] = {
      {none, t2, t2, true, kOpDelete},    {none, t2, none, true, kOpMerge},
      {none, none, none, true, kOpMerge}, {t2, t2, none, true, kOpSet},
      {t2, t2, none, false, kOpMerge},    {t1, t2, none, true, kOpMerge},
      {t2, t2, t2, false, kOpSet},        {t1, t2, t2, true, kOpDelete},
      {t2, t2, t1, true, kOpSet},         {t2, t2, t1, false, kOpMerge},
      {t1, t2b, t2, true, kOpMerge},
  };
  for (const auto& one : cases) {
    // Both outputs start at values that the checks on changed fields would not accept, so a call
    // that wrote nothing would be noticed.
    uint64_t time = 0;
    ChangeOp op = kOpNull;
    ASSERT_OK(GetOpInfo(&one.ct, &one.ut, &one.dt, one.leaf, false, 1, &time, &op));
    EXPECT_EQ(op, one.op) << one.ct.time << " " << one.ut.time << " " << one.dt.time;
    EXPECT_EQ(time, static_cast<uint64_t>(one.ut.time));
  }
  uint64_t time = 0;
  ChangeOp op = kOpNull;
  // The same times without the initial-copy flag give a merge in the table above.
  EXPECT_OK(GetOpInfo(&t2, &t2, &none, false, true, 1, &time, &op));
  EXPECT_EQ(op, kOpSet) << "a container of the initial copy is set";
  // A missing update time is a fault of the data and gives EIO, while a missing place for the
  // result is the caller's and gives EINVAL.
  EXPECT_EQ(GetOpInfo(&t1, nullptr, &t2, true, false, 1, &time, &op).code(), EIO);
  EXPECT_EQ(GetOpInfo(&t1, &t2, &t2, true, false, 1, nullptr, &op).code(), EINVAL);
}

}  // namespace
}  // namespace vorn::fs
