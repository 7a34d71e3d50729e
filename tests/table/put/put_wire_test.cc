// A put request's rows and body written in wire form against the message library's serialisation
// of the same request.

#include "table/core/put_wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "proto/dbserver.pb.h"
#include "proto/security.pb.h"

namespace vorn::fs {
namespace {

// Holds the hand-written wire encoding of put rows and request bodies to the message library's
// output, byte for byte. RecordCases supplies the records; AsRecords runs them through
// AppendPutRecord, while AsMessage puts copies of them in a PutRequest and serialises that. The
// first two tests compare rows alone, and the last hands the encoded rows to ComposePutBody along
// with a request's other fields. The encoding must therefore follow the library in field order, in
// lengths and in which fields count as present.
void AddFamily(CompressedRow& row, int32_t id, uint32_t length) {
  FamilyValueIndex* family = row.add_cfindex();
  family->set_cfid(id);
  family->set_cflen(length);
}

// A record as a flush fills it for a row of cells.
CompressedRow Cells(uint32_t crc, uint32_t key, uint32_t length, std::vector<uint32_t> families) {
  CompressedRow row;
  row.set_crc(crc);
  row.set_rowlen(length);
  row.set_keylen(key);
  row.set_isdelete(false);
  // Family ids count up from 1 in list order, so {1, 0, 200, 96} becomes families 1 to 4. Nothing
  // here ties the length to its parts; a case passes the sum itself, as 3 + 1 + 0 + 200 + 96 =
  // 300.
  int32_t id = 1;
  for (const uint32_t family : families) AddFamily(row, id++, family);
  return row;
}

// Each call of make builds a fresh record, so a test can move or change one without touching the
// next.
struct RecordCase {
  const char* name;
  std::function<CompressedRow()> make;
};

// Built once on the first call and kept until the program ends, so the returned reference stays
// good.
const std::vector<RecordCase>& RecordCases() {
  static const std::vector<RecordCase> cases = {
      {"OneFamily", [] { return Cells(0x1234abcd, 16, 117, {101}); }},
      {"SeveralFamilies",
       [] {
         return Cells(7, 3, 300, {1, 0, 200, 96});
       }},
      // More than a small record's room, with a length of two bytes.
      {"ManyFamilies", [] { return Cells(8, 2, 302, std::vector<uint32_t>(300, 1)); }},
      {"EmptyCells", [] { return Cells(0, 1, 1, {0}); }},
      {"LargeCells",
       [] {
         // The parts add up to 70,000 + 1,999,930,000 = 2,000,000,000, just under 2^31, beside the
         // largest 32-bit checksum.
         return Cells(std::numeric_limits<uint32_t>::max(), 70'000, 2'000'000'000, {1'999'930'000});
       }},
      {"NoFamilies", [] { return Cells(5, 4, 4, {}); }},
      {"RowDelete",
       [] {
         CompressedRow row = Cells(9, 5, 5, {});
         row.set_isdelete(true);
         row.set_timestamp(1'700'000'000'123);
         return row;
       }},
      {"RowDeleteAtTimeZero",
       [] {
         CompressedRow row = Cells(9, 5, 5, {});
         row.set_isdelete(true);
         // Setting 0 still marks the time as present, so it is written; the next case leaves the
         // field out and encodes differently.
         row.set_timestamp(0);
         return row;
       }},
      {"DocumentRowDelete",
       [] {
         CompressedRow row = Cells(9, 5, 5, {});
         row.set_isdelete(true);
         return row;
       }},
      {"DocumentTimeAndOrder",
       [] {
         CompressedRow row = Cells(11, 8, 40, {32});
         row.set_timestamp(std::numeric_limits<uint64_t>::max());
         row.set_uniq(300);
         return row;
       }},
      {"TableUuids",
       [] {
         CompressedRow row = Cells(1, 2, 12, {10});
         row.add_tableuuids(std::string(16, '\xfe'));
         row.add_tableuuids("");
         // One varint byte holds at most 127, so this length of 200 takes two bytes, c8 01.
         row.add_tableuuids(std::string(200, 'u'));
         return row;
       }},
      {"MinimumSnapshot",
       [] {
         CompressedRow row = Cells(1, 2, 12, {10});
         // Only the top bit is set, so a value cut to fewer bits anywhere on the way would come
         // out as 0.
         row.set_minsnapid(uint64_t{1} << 63);
         return row;
       }},
      {"NegativeFamilyId",
       [] {
         CompressedRow row = Cells(1, 2, 12, {});
         AddFamily(row, -2, 10);
         AddFamily(row, std::numeric_limits<int32_t>::min(), 0);
         return row;
       }},
      {"FamilyFieldsAbsent",
       [] {
         CompressedRow row = Cells(1, 2, 12, {});
         row.add_cfindex()->set_cfid(4);
         row.add_cfindex()->set_cflen(10);
         // An entry with neither field set still takes its tag and a length of 0. If it were
         // dropped, the parsed record would have two families instead of three.
         row.add_cfindex();
         return row;
       }},
      {"NothingSet", [] { return CompressedRow(); }},
      {"ChecksumOnly",
       [] {
         CompressedRow row;
         row.set_crc(0);
         return row;
       }},
      // Fields that no flush's own encoding sets: the message library writes such a record.
      {"IndexRowInformation",
       [] {
         CompressedRow row = Cells(3, 4, 20, {16});
         row.mutable_msirowinfo();
         row.set_minsnapid(8);
         return row;
       }},
      {"LargeValues",
       [] {
         CompressedRow row = Cells(3, 4, 20, {16});
         FidMsg* fid = row.add_largevalues();
         fid->set_cid(2049);
         fid->set_cinum(33);
         fid->set_uniq(1);
         return row;
       }},
      {"Aux4AndRowDeleteTime",
       [] {
         CompressedRow row = Cells(3, 4, 20, {16});
         row.set_aux4(0);
         row.set_rowdeletetime(77);
         return row;
       }},
      {"InternalFamilies",
       [] {
         CompressedRow row = Cells(3, 4, 20, {16});
         row.add_internalcfindex()->set_aux1(5);
         return row;
       }},
      {"UnknownFields",
       [] {
         CompressedRow row = Cells(3, 4, 20, {16});
         row.mutable_unknown_fields()->append("\xa8\x01\x05", 3);  // field 21, varint 5
         return row;
       }},
      {"FamilyWithUnknownFields",
       [] {
         CompressedRow row = Cells(3, 4, 20, {16});
         row.mutable_cfindex(0)->mutable_unknown_fields()->append("\x18\x07", 2);  // field 3
         return row;
       }},
  };
  return cases;
}

// Each record brings its own field tag and length, so the joined bytes parse as a PutRequest that
// holds nothing but rows.
std::string AsRecords(const std::vector<CompressedRow>& rows) {
  std::string wire;
  for (const CompressedRow& row : rows) AppendPutRecord(row, wire);
  return wire;
}

// The request is taken by value: the rows go into a copy, and the caller's request stays without
// them for ComposePutBody.
std::string AsMessage(const std::vector<CompressedRow>& rows, PutRequest request = {}) {
  for (const CompressedRow& row : rows) *request.add_rows() = row;
  return request.SerializeAsString();
}

TEST(PutWireTest, EachRecordIsWrittenAsTheMessageWritesIt) {
  for (const RecordCase& c : RecordCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<CompressedRow> rows = {c.make()};
    const std::string wire = AsRecords(rows);
    EXPECT_EQ(wire, AsMessage(rows));
    // What a server parses is the record it was given.
    PutRequest parsed;
    ASSERT_TRUE(parsed.ParseFromString(wire));
    ASSERT_EQ(parsed.rows_size(), 1);
    EXPECT_EQ(parsed.rows(0).SerializeAsString(), rows[0].SerializeAsString());
  }
}

TEST(PutWireTest, RecordsOfManyRowsLieBackToBackAfterWhatWasThere) {
  std::vector<CompressedRow> rows;
  for (int i = 0; i < 1000; ++i) {
    const std::vector<RecordCase>& cases = RecordCases();
    rows.push_back(cases[i % cases.size()].make());
  }
  // The four bytes stand for earlier output, which an append has to leave alone.
  std::string wire = "kept";
  for (const CompressedRow& row : rows) AppendPutRecord(row, wire);
  EXPECT_EQ(wire, "kept" + AsMessage(rows));
}

PutRequest Around(bool tablet, bool version, bool after) {
  PutRequest request;
  if (tablet) {
    request.mutable_tablet()->set_cid(4'000'000'000);
    request.mutable_tablet()->set_cinum(65'536);
    request.mutable_tablet()->set_uniq(1);
  }
  if (version) request.set_schemavn(uint64_t{1} << 40);
  if (after) {
    CredentialsMsg* creds = request.mutable_creds();
    creds->set_uid(1000);
    creds->add_gids(1000);
    creds->add_gids(20);
    creds->set_username("writer");
    request.set_encryptedlen(123'456);
    request.mutable_putkey()->set_key(std::string(32, 'k'));
    request.set_ischangelog(false);
    request.set_clientidhash(-5);
  }
  return request;
}

TEST(PutWireTest, ABodyPutsTheRowsBetweenTheFieldsBeforeAndAfterThem) {
  std::vector<CompressedRow> many;
  for (const RecordCase& c : RecordCases()) many.push_back(c.make());
  const std::vector<std::vector<CompressedRow>> row_sets = {{}, {Cells(1, 16, 117, {101})}, many};
  // One string serves every round, so ComposePutBody has to replace what it finds; appending would
  // leave this text, or the previous body, in front.
  std::string body = "left over from an earlier attempt";
  for (int fields = 0; fields < 8; ++fields) {
    // The three bits of the counter choose the groups: 5 is binary 101, which sets the tablet and
    // the fields after the rows but no version.
    const PutRequest request = Around(fields & 1, fields & 2, fields & 4);
    for (const std::vector<CompressedRow>& rows : row_sets) {
      SCOPED_TRACE(testing::Message() << "fields " << fields << ", rows " << rows.size());
      const std::string records = AsRecords(rows);
      ComposePutBody(request, records, body);
      EXPECT_EQ(body, AsMessage(rows, request));
    }
  }
  // An empty tablet id and a version of 0 are present, and so written.
  PutRequest request;
  request.mutable_tablet();
  request.set_schemavn(0);
  request.set_ischangelog(true);
  ComposePutBody(request, AsRecords(many), body);
  EXPECT_EQ(body, AsMessage(many, request));
}

}  // namespace
}  // namespace vorn::fs
