// JSON documents against the stand-in's table service: put outcomes, reads over nested families,
// projections, scans, deletes and conditional writes.

#include <cerrno>

#include "file/inode/inode.h"
#include "proto/dbfilters.pb.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/doc/document.h"
#include "table/core/table.h"
#include "table/json/json_codec.h"
#include "table/json/json_conditions.h"
#include "table/json/json_fixture.h"
#include "table/rows/table_admin.h"
#include "table/scan/scanner.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::TableCall;
using test::JsonTest;
using test::Outcomes;
using testing::ElementsAre;
using testing::IsEmpty;

// Key(0) is doc100 and Key(44) is doc144. Up to Key(899) the number keeps three digits, so the
// keys sort in numeric order.
std::string Key(int i) { return "doc" + std::to_string(100 + i); }

TEST_F(JsonTest, PutOutcomesArriveInBatchesOfTwentyOneAndTheRest) {
  Open();
  std::vector<JsonRecord*> records;
  for (int i = 0; i < 45; ++i) records.push_back(Doc(Key(i), {{"a.b", "value" + Key(i)}}));
  Outcomes outcomes;
  EXPECT_EQ(PutAll(records, outcomes), 0);
  // 45 documents make two full batches of 21 and a rest of 3, which the flush in PutAll brings
  // out.
  EXPECT_THAT(outcomes.batches(), ElementsAre(21, 21, 3));
  const auto told = outcomes.byIndex();
  ASSERT_EQ(told.size(), 45u);
  // Exactly one code per position: a document told twice would show two entries here.
  for (const auto& [index, codes] : told) EXPECT_THAT(codes, ElementsAre(0)) << index;
  EXPECT_EQ(Field(Get(Key(44)), "a.b"), "valuedoc144");
}

TEST_F(JsonTest, EveryDocumentIsToldOnceAlsoWhenSomeCannotBeSubmitted) {
  struct Case {
    const char* name;
    bool failedBackgroundFlush;  // The table refuses every put with EIO, once.
    int result;
    int others;  // The code of every document but the fourth, which has none.
  };
  // In the first case jsonPut returns 0 although one document fails, so its own code is the only
  // sign of that. In the second the result is EIO, yet the fourth document still gets EINVAL.
  const Case cases[] = {
      {"fourth without a document", false, 0, 0},
      {"and the buffers refuse the first row", true, EIO, EIO},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<JsonRecord*> records;
    for (int i = 0; i < 10; ++i) records.push_back(Doc(Key(i), {{"x", "y"}}));
    // A new record without fields has a null document, which cannot be encoded.
    records[3] = JsonRecord::New(arena_, "empty");
    if (c.failedBackgroundFlush) table_->Attached<Table>().set_periodic_flush_failed(EIO);
    Outcomes outcomes;
    EXPECT_EQ(PutAll(records, outcomes), c.result);
    const auto told = outcomes.byIndex();
    ASSERT_EQ(told.size(), 10u);
    for (const auto& [index, codes] : told) {
      EXPECT_THAT(codes, ElementsAre(index == 3 ? EINVAL : c.others)) << index;
    }
  }
}

TEST_F(JsonTest, ADocumentOverNestedFamiliesReadsBackEqualByIdAndInAScan) {
  // The families overlap: "a.b" lies inside "a". A field belongs to the deepest family above it,
  // so a.x is stored in "a", a.b.x and a.b.c.x in "ab", and d.e and top in the default family.
  // Reading has to merge all four shares back into one document.
  Open({{"a", "a"}, {"ab", "a.b"}, {"c", "c"}});
  JsonRecord* put = Doc("key0", {{"a.x", "ax"},
                                 {"a.b.x", "abx"},
                                 {"a.b.c.x", "abcx"},
                                 {"c.y", "cy"},
                                 {"d.e", "de"},
                                 {"top", "t"}});
  Outcomes outcomes;
  ASSERT_EQ(PutAll({put}, outcomes), 0);
  EXPECT_EQ(Field(put, "a.b.x"), "abx");  // The caller's document stays whole.

  JsonRecord* got = Get("key0");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->key, "key0");
  // The merge may bring fields back in another order than they were set. Sorting both sides keeps
  // that order out of the comparison.
  put->document->SortRecursive();
  got->document->SortRecursive();
  EXPECT_TRUE(got->document->Equals(*put->document));

  Scanner scanner;
  ASSERT_OK(scanner.Init(table_->Attached<Table>(), {}));
  JsonRecord* scanned = jsonScanNext(scanner, arena_);
  ASSERT_NE(scanned, nullptr);
  scanned->document->SortRecursive();
  EXPECT_TRUE(scanned->document->Equals(*put->document));
  EXPECT_EQ(jsonScanNext(scanner, arena_), nullptr);
  // jsonScanNext gives null both at the end and on a failure, so error() is needed to tell that
  // this was the end.
  EXPECT_EQ(scanner.error(), 0);
  scanner.Close();
}

TEST_F(JsonTest, AFieldPathGoesToTheFamilyOfWholeComponents) {
  Inode& table = Open({{"a", "a"}});
  struct Case {
    std::string_view path;
    uint32_t family;
    std::string_view relative;
  };
  // Family 2 is the one at "a". "ab.c" begins with the same letter but is another component, so it
  // stays in the default family with its path unchanged. Within family 2 the family's own path is
  // replaced by "v": a.b becomes v.b, a[1] becomes v[1], and "a" itself is just v.
  const Case cases[] = {{"a.b", 2, "v.b"},
                        {"a", 2, "v"},
                        {"a[1]", 2, "v[1]"},
                        {"ab.c", 1, "ab.c"},
                        {"x.y", 1, "x.y"}};
  for (const Case& c : cases) {
    JsonFamilyOfPath family;
    ASSERT_OK(GetFamilyNameAndId(table, arena_, c.path, &family));
    EXPECT_EQ(family.familyId, c.family) << c.path;
    EXPECT_EQ(family.relativePath, c.relative) << c.path;
    EXPECT_EQ(family.familyPath, c.family == 1 ? "default" : "a") << c.path;
  }

  RowConstraint rc;
  // The paths of the two families are mixed here. The constraint groups them by family in
  // ascending id, and the two columns of family 2 keep their order.
  const std::string_view fields[] = {"ab.c", "a.b", "a.d"};
  ASSERT_OK(getJsonRowConstraint(table, arena_, &rc, fields));
  EXPECT_EQ(rc.maxversions(), 1);
  ASSERT_EQ(rc.qualifiers_size(), 2);
  EXPECT_EQ(rc.qualifiers(0).cfid(), 1);
  EXPECT_THAT(rc.qualifiers(0).columns(), ElementsAre("ab.c"));
  EXPECT_EQ(rc.qualifiers(1).cfid(), 2);
  EXPECT_THAT(rc.qualifiers(1).columns(), ElementsAre("v.b", "v.d"));
}

TEST_F(JsonTest, AProjectionReadsOnlyItsFields) {
  Open({{"a", "a"}});
  Outcomes outcomes;
  ASSERT_EQ(
      PutAll({Doc("key0", {{"a.b", "ab"}, {"a.c", "ac"}, {"ab.c", "abc"}, {"d", "d"}})}, outcomes),
      0);
  // Drops the requests of opening and putting, so that the count below covers the get alone.
  log().Clear();
  JsonRecord* got = Get("key0", {"a.b", "ab.c"});
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Field(got, "a.b"), "ab");
  EXPECT_EQ(Field(got, "ab.c"), "abc");
  // "a.c" lies in the same family as the requested "a.b", so the projection has to work on fields
  // and not just on whole families.
  EXPECT_EQ(Field(got, "a.c"), "<absent>");
  EXPECT_EQ(Field(got, "d"), "<absent>");

  const auto sent = log().Messages<GetRequest>(TableCall(GetProc));
  // Both families are asked for in a single request, with one qualifier each.
  ASSERT_EQ(sent.size(), 1u);
  const RowConstraint& rc = sent[0].rows(0).constraint();
  ASSERT_EQ(rc.qualifiers_size(), 2);
  EXPECT_EQ(rc.qualifiers(0).cfid(), 1);
  EXPECT_THAT(rc.qualifiers(0).columns(), ElementsAre("ab.c"));
  EXPECT_EQ(rc.qualifiers(1).cfid(), 2);
  EXPECT_THAT(rc.qualifiers(1).columns(), ElementsAre("v.b"));
}

TEST_F(JsonTest, AFieldRemovedByTheOnlyPutOfADocumentIsLeftOutOfReads) {
  Open();
  JsonRecord* put = Doc("k", {{"y", "2"}});
  // Puts a delete mark for "x" into the document although no earlier version of the row exists.
  // Reads must leave the mark out and not show it as a field.
  ASSERT_OK(put->document->setDelete("x"));
  Outcomes outcomes;
  ASSERT_EQ(PutAll({put}, outcomes), 0);

  JsonRecord* got = Get("k");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->getValue("x"), nullptr);
  EXPECT_EQ(Field(got, "y"), "2");
  Scanner scanner;
  ASSERT_OK(scanner.Init(table_->Attached<Table>(), {}));
  JsonRecord* scanned = jsonScanNext(scanner, arena_);
  ASSERT_NE(scanned, nullptr);
  EXPECT_EQ(scanned->getValue("x"), nullptr);
  EXPECT_EQ(Field(scanned, "y"), "2");
  scanner.Close();
}

TEST_F(JsonTest, AGetTellsMissingDocumentsAndRefusesFilledSlotsUnsent) {
  Open();
  Outcomes outcomes;
  ASSERT_EQ(PutAll({Doc("here", {{"x", "1"}}), Doc("gone", {{"x", "2"}})}, outcomes), 0);
  const std::string_view gone[] = {"gone"};
  int* errors = nullptr;
  ASSERT_EQ(jsonDelete(*table_, arena_, gone, &errors), 0);
  EXPECT_EQ(errors[0], 0);

  const std::string_view ids[] = {"here", "gone", "never"};
  JsonRecord* records[3] = {};
  EXPECT_EQ(jsonGet(*table_, arena_, ids, &errors, records), 0);
  EXPECT_EQ(Field(records[0], "x"), "1");
  EXPECT_EQ(records[1], nullptr);
  EXPECT_EQ(records[2], nullptr);
  // A missing document is not an error. Its code is 0, and the null record is what tells it apart,
  // the same for a deleted id as for one that was not stored before.
  EXPECT_THAT(std::vector<int>(errors, errors + 3), ElementsAre(0, 0, 0));

  log().Clear();
  // One filled slot, here the middle one, is enough to refuse the whole call. Nothing is sent, not
  // even for the two ids whose slots are empty.
  JsonRecord* filled[3] = {nullptr, records[0], nullptr};
  EXPECT_EQ(jsonGet(*table_, arena_, ids, &errors, filled), EINVAL);
  EXPECT_THAT(log().Requests(TableCall(GetProc)), IsEmpty());
}

TEST_F(JsonTest, AnAsynchronousDeleteTellsEveryDocument) {
  Open();
  Outcomes put;
  ASSERT_EQ(PutAll({Doc("k1", {{"x", "1"}}), Doc("k2", {{"x", "2"}})}, put), 0);
  Outcomes deleted;
  const std::string_view ids[] = {"k1", "k2"};
  ASSERT_EQ(jsonDelete(*table_, arena_, ids, Outcomes::Done, &deleted), 0);
  (void)apiCommonFlushPuts(*table_);
  ASSERT_TRUE(deleted.WaitFor(2));
  EXPECT_THAT(deleted.batches(), ElementsAre(2));
  EXPECT_EQ(Get("k1"), nullptr);
  EXPECT_EQ(Get("k2"), nullptr);
}

class JsonConditionTest : public JsonTest {
 protected:
  // The condition "meta.seq == value", as the family at "meta" stores it.
  FilterMsg* SeqIs(int64_t value) {
    // The value to compare is wrapped in a document of its own, since the comparator works on
    // encoded documents and not on bare numbers.
    const Result<std::string_view> document =
        ConditionValueDocument(arena_, DocValue::Int64(value));
    EXPECT_OK(document.status());
    auto* filter = new FilterMsg();
    // The fixture takes ownership at once. The raw pointer returned stays valid until the test
    // ends, and the caller must not delete it.
    filters_.emplace_back(filter);
    // Family 2 is the one the tests open at "meta". Its stored paths start with "v", so meta.seq
    // is v.seq there.
    BuildConditionFilter(2, "v.seq", CompareOp::kEqual, DocumentValueComparator(*document), filter);
    return filter;
  }

  JsonRecord* Meta(int64_t seq) {
    JsonRecord* record = JsonRecord::New(arena_, "capRow");
    EXPECT_OK(record->set("meta.seq", seq));
    EXPECT_OK(record->setString("meta.name", "topic"));
    return record;
  }

  // jsonCheckAndPut of one document: its result, code and whether the condition held.
  std::tuple<int, int, bool> CheckAndPut(FilterMsg* condition, JsonRecord* record) {
    FilterMsg* conditions[] = {condition};
    JsonRecord* const records[] = {record};
    int* errors = nullptr;
    bool* held = nullptr;
    const int result = jsonCheckAndPut(*table_, arena_, conditions, records, &errors, &held, false);
    // The code and the flag of the single row are read whatever the result is, so jsonCheckAndPut
    // has to fill both arrays also when it fails.
    return {result, errors[0], held[0]};
  }

  int64_t StoredSeq() {
    JsonRecord* got = Get("capRow");
    // Stays -1 when the row is missing, a value that no test here stores.
    int64_t seq = -1;
    if (got != nullptr) {
      EXPECT_OK(got->getLong("meta.seq", seq));
    }
    return seq;
  }

  std::vector<std::unique_ptr<FilterMsg>> filters_;
};

TEST_F(JsonConditionTest, AConditionalWriteIsDoneOnceAndRefusedTheSecondTimeAlsoAfterASplit) {
  Open({{"m", "meta"}});
  Outcomes outcomes;
  std::vector<JsonRecord*> others;
  for (int i = 0; i < 6; ++i) others.push_back(Doc(Key(i), {{"x", "y"}}));
  others.push_back(Meta(2));
  ASSERT_EQ(PutAll(others, outcomes), 0);

  EXPECT_EQ(CheckAndPut(SeqIs(2), Meta(3)), std::make_tuple(0, 0, true));
  EXPECT_EQ(StoredSeq(), 3);
  // The stored value is 3 by now, so the condition no longer holds. That is not an error: the
  // result and the code are both 0, and only the flag says that nothing was written.
  EXPECT_EQ(CheckAndPut(SeqIs(2), Meta(3)), std::make_tuple(0, 0, false));
  EXPECT_EQ(StoredSeq(), 3);

  // Splits the first tablet while the table is open. The next conditional write has to reach the
  // row in whichever tablet now holds it, and must still be done only once.
  ASSERT_OK(cluster_.tables().Split(cluster_.tables().Tablets(fid_).at(0).fid));
  EXPECT_EQ(CheckAndPut(SeqIs(3), Meta(4)), std::make_tuple(0, 0, true));
  EXPECT_EQ(CheckAndPut(SeqIs(3), Meta(5)), std::make_tuple(0, 0, false));
  EXPECT_EQ(StoredSeq(), 4);
}

TEST_F(JsonConditionTest, ARowThatAlwaysAsksToWaitGivesEinvalAfterSixteenSends) {
  Open({{"m", "meta"}});
  faults().Add(TableCall(JsonUpdateAndGetProc),
               Fault().Edit<UpdateAndGetResponse>([](UpdateAndGetResponse& reply) {
                 // Each reply tells the row to wait, so the client sends it again until it gives
                 // up after 16 requests. The caller then sees EINVAL, both as the result and as
                 // the row's code, and not the EAGAIN of the replies.
                 reply.mutable_rows(0)->set_updatestatus(EAGAIN);
               }),
               standin::kAlways);
  EXPECT_EQ(CheckAndPut(nullptr, Meta(1)), std::make_tuple(EINVAL, EINVAL, false));
  EXPECT_EQ(log().Requests(TableCall(JsonUpdateAndGetProc)).size(), 16u);
}

TEST_F(JsonConditionTest, AFailedExchangeIsReportedAsItself) {
  Open({{"m", "meta"}});
  faults().Add(TableCall(JsonUpdateAndGetProc), Fault().Answer(EROFS));
  // Unlike a row told to wait, a failed call keeps its own code: EROFS comes back unchanged as the
  // result and for the row, and the condition counts as not held.
  EXPECT_EQ(CheckAndPut(SeqIs(1), Meta(1)), std::make_tuple(EROFS, EROFS, false));
}

TEST_F(JsonTest, AScanEndsWithTheCodeOfARowThatDoesNotDecode) {
  Open();
  Outcomes outcomes;
  ASSERT_EQ(PutAll({Doc("a", {{"x", "1"}})}, outcomes), 0);
  // Stores raw bytes past the JSON encoding. The key sorts after "a", so the scan returns one good
  // document before it meets this row.
  cluster_.tables().PutRow(fid_, "b", "not a document");
  Scanner scanner;
  ASSERT_OK(scanner.Init(table_->Attached<Table>(), {}));
  EXPECT_EQ(Field(jsonScanNext(scanner, arena_), "x"), "1");
  EXPECT_EQ(jsonScanNext(scanner, arena_), nullptr);
  EXPECT_EQ(scanner.error(), EINVAL);
  // The failure sticks: another call gives null again and does not reset the error or go on to
  // later rows.
  EXPECT_EQ(jsonScanNext(scanner, arena_), nullptr);
  EXPECT_EQ(scanner.error(), EINVAL);
  scanner.Close();
}

TEST_F(JsonTest, AFamilyTheSchemaDoesNotKnowIsEinvalAfterOneSchemaRead) {
  Inode& table = Open();
  log().Clear();
  JsonRecord* record = JsonRecord::New(arena_, "k");
  const PerCFRowCol shares[] = {{.cfId = 9, .rowCol = "bytes"}};
  // This decode takes the table and can read its schema, unlike the one that is given a path map
  // and answers ENOENT for an unknown family. Family 9 is still unknown after one read of the
  // schema, so it ends with EINVAL and does not ask again.
  EXPECT_EQ(JsonCoDec::decode(arena_, table, shares, *record).code(), EINVAL);
  EXPECT_EQ(record->document, nullptr);
  EXPECT_EQ(log().Requests(TableCall(ColumnFamilyScanProc)).size(), 1u);
}

}  // namespace
}  // namespace vorn::fs
