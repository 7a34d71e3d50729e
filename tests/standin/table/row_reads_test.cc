// What gets, multi-tablet gets and scans read: row constraints, deletes and filters.

#include <functional>
#include <random>

#include "base/status_codes.h"
#include "proto/dbfilters.pb.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/byte_writer.h"
#include "rowfmt/reduce/binary_reducer.h"
#include "rowfmt/rowcol_encoder.h"
#include "rows_fixture.h"
#include "standin/net/fault.h"
#include "standin/table/row_reader.h"

namespace vorn::standin {
namespace {

using ::testing::SizeIs;

// The tests store rows in a small table, read them back through gets, multi-tablet gets and scans,
// and compare the reply with a short text such as "1:q@3=v3 2:x@4=x". RowReadsTest puts rows and
// reads one by both a get and a scan; RowFiltersTest builds on it with four rows loaded up front.
// Steps within a test build on the rows left by earlier ones, so their order matters. The last two
// tests use no cluster: they hand blocks from RandomBlock straight to MergeOneVersion, ReadRow and
// AppendRow and compare the bytes with what BinaryRowColReducerV2 merges.
constexpr int32_t kOther = 2;  // The family g.

// Binary rows of the families f and g, where Read answers with text only after a get and a one-row
// scan have been compared. The family id is printed only when more than one family comes back, so
// losing a family also changes how the other one looks.
class RowReadsTest : public RowsTest {
 protected:
  // Puts the families of one row, each a new version.
  void PutRow(const std::string& key, const std::vector<std::pair<int32_t, std::string>>& blocks) {
    Batch batch;
    batch.Add(key, blocks);
    // A failed ASSERT returns from this helper alone; the calling test carries on. The helper has
    // to return void for ASSERT to compile, which is also why a constructor can use it.
    ASSERT_EQ(Put(TabletOf(key), batch).rowstatus(0), 0);
  }

  // Looks the tablet up afresh by key, so a test can put "a" and "x" without knowing where the
  // table is split. The table must exist, since the result is used unchecked.
  fs::Fid TabletOf(const std::string& key) {
    return cluster_.tables().Find(table_)->TabletFor(key)->fid;
  }

  // The families of one row as a get and a scan of that row read them, which must agree.
  std::string Read(const std::string& key, const fs::RowConstraint& constraint = {}) {
    fs::GetRequest get;
    TabletOf(key).CopyTo(get.mutable_tablet());
    fs::GetRequest_Row* row = get.add_rows();
    row->set_key(key);
    *row->mutable_constraint() = constraint;
    const fs::GetResponse got = Call<fs::GetResponse>(TabletOf(key), fs::GetProc, get);
    // A row that is absent, or of which the constraint leaves nothing, still has status 0; only
    // its text is empty.
    EXPECT_EQ(got.rows(0).status(), 0);
    const std::string text = GotRow(got.rows(0));

    fs::ScanRequest scan;
    scan.set_startkey(key);
    // The key with a zero byte added is the very next key in byte order, so the range starting at
    // "a" has no room for "aa" or any other stored row.
    scan.set_endkey(key + '\0');
    *scan.mutable_constraint() = constraint;
    const fs::ScanResponse scanned = Scan(scan);
    // A scan leaves out a row with nothing to show, so the expected text is then "" and not "a{}".
    EXPECT_EQ(ScannedRows(scanned), text.empty() ? "" : key + "{" + text + "}");
    return text;
  }
};

// Without families the constraint covers the whole row; with them, only the families listed are
// read.
fs::RowConstraint Constraint(int32_t versions, std::vector<fs::Qualifier> families = {}) {
  fs::RowConstraint constraint;
  constraint.set_maxversions(versions);
  for (fs::Qualifier& family : families) *constraint.add_qualifiers() = std::move(family);
  return constraint;
}

// No columns means the whole family, as the case "a family" below relies on.
fs::Qualifier Family(int32_t cfid, std::vector<std::string> columns = {}) {
  fs::Qualifier family;
  family.set_cfid(cfid);
  for (const std::string& column : columns) family.add_columns(column);
  return family;
}

// The three puts leave q with versions 3, 2 and 1 in three separate blocks of the family f, so a
// read must merge blocks before it can count versions. The r and x cells come from the first put
// alone and must survive the later ones.
TEST_F(RowReadsTest, AConstraintChoosesFamiliesColumnsVersionsAndTimes) {
  PutRow("a",
         {{kFamily, Cells({{"q", 1, "v1"}, {"r", 5, "r"}})}, {kOther, Cells({{"x", 4, "x"}})}});
  PutRow("a", {{kFamily, Cells({{"q", 2, "v2"}})}});
  PutRow("a", {{kFamily, Cells({{"q", 3, "v3"}})}});

  // The range runs from 2 up to but not including 3. Of q@1, q@2, q@3, r@5 and x@4 only q@2 lies
  // in it, although three versions are allowed.
  fs::RowConstraint times = Constraint(3);
  times.set_minstamp(2);
  times.set_maxstamp(3);  // Not included.
  // Only a lower bound: q@3 sits exactly on it and is kept, and r@5 and x@4 have no upper bound to
  // exceed.
  fs::RowConstraint late = Constraint(1);
  late.set_minstamp(3);
  // The case with two columns names the family g before f, and the answer still comes in the order
  // of the family ids. A column that is not stored gives an empty row, not an error.
  const struct {
    const char* what;
    fs::RowConstraint constraint;
    std::string read;
  } cases[] = {
      {"the newest of everything", {}, "1:q@3=v3 r@5=r 2:x@4=x"},
      {"versions", Constraint(2), "1:q@3=v3 q@2=v2 r@5=r 2:x@4=x"},
      {"a column", Constraint(5, {Family(kFamily, {"q"})}), "q@3=v3 q@2=v2 q@1=v1"},
      {"a family", Constraint(1, {Family(kOther)}), "x@4=x"},
      {"two columns of two families",
       Constraint(1, {Family(kOther, {"x"}), Family(kFamily, {"r"})}), "1:r@5=r 2:x@4=x"},
      {"a time range", times, "q@2=v2"},
      {"the newest within a range", late, "1:q@3=v3 r@5=r 2:x@4=x"},
      {"nothing", Constraint(1, {Family(kFamily, {"none"})}), ""},
  };
  for (const auto& [what, constraint, read] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Read("a", constraint), read);
  }
}

// A row that a plain read found merging into its own blocks is read so again only while nothing
// changes it, and only for the versions that read it so.
TEST_F(RowReadsTest, ARowReadAsStoredReadsLaterPutsDeletesAndOtherVersionsRight) {
  // Both versions of q are in one block, newest first, so each family has a single block. That is
  // what lets a read find the row already in its merged form.
  PutRow("a",
         {{kFamily, Cells({{"q", 2, "v2"}, {"q", 1, "v1"}})}, {kOther, Cells({{"x", 4, "x"}})}});
  // The steps share one row and must run in this order. Reads are repeated so that the second can
  // use what the first found out, and changing the limit from 2 to 1 must not reuse the answer for
  // 2. After the put, q has versions 3, 2 and 1, and the limit of 2 now drops q@1.
  const struct {
    const char* what;
    std::function<void()> change;
    int32_t versions;
    std::string read;
  } steps[] = {
      {"both versions", [] {}, 2, "1:q@2=v2 q@1=v1 2:x@4=x"},
      {"both versions again", [] {}, 2, "1:q@2=v2 q@1=v1 2:x@4=x"},
      {"the newest", [] {}, 1, "1:q@2=v2 2:x@4=x"},
      {"the newest again", [] {}, 1, "1:q@2=v2 2:x@4=x"},
      {"after a put",
       [&] {
         PutRow("a", {{kFamily, Cells({{"q", 3, "v3"}})}});
       },
       2, "1:q@3=v3 q@2=v2 2:x@4=x"},
      {"after a delete of a version",
       [&] {
         // The delete sits in a new block of g beside the stored cell x@4. It empties g, so the
         // answer loses the family ids as well.
         PutRow("a", {{kOther, ExactDelete("x", 4)}});
       },
       2, "q@3=v3 q@2=v2"},
      {"after the delete again", [] {}, 2, "q@3=v3 q@2=v2"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(Read("a", Constraint(step.versions)), step.read);
  }
}

TEST_F(RowReadsTest, DeletesOfAVersionAColumnAFamilyAndTheRowLeaveWhatIsLater) {
  PutRow("a",
         {{kFamily, Cells({{"q", 1, "v1"}, {"r", 2, "r"}})}, {kOther, Cells({{"x", 2, "x"}})}});
  PutRow("a", {{kFamily, Cells({{"q", 2, "v2"}})}});
  PutRow("a", {{kFamily, Cells({{"q", 3, "v3"}})}});
  // Ten is more versions than are ever written here, so whatever is missing from an answer was
  // deleted and not cut off by the limit.
  const fs::RowConstraint all = Constraint(10);
  ASSERT_EQ(Read("a", all), "1:q@3=v3 q@2=v2 q@1=v1 r@2=r 2:x@2=x");

  // An exact delete hides the one version with its time: q@2 goes while the older q@1 stays
  // readable.
  PutRow("a", {{kFamily, ExactDelete("q", 2)}});
  EXPECT_EQ(Read("a", all), "1:q@3=v3 q@1=v1 r@2=r 2:x@2=x");
  fs::RowConstraint deletes = all;
  // The same read with deletes asked for lists the marker "q@2 exact" ahead of the values; the
  // version it hides is still not shown.
  deletes.set_getdeletes(true);
  EXPECT_EQ(Read("a", deletes), "1:q@2 exact q@3=v3 q@1=v1 r@2=r 2:x@2=x");

  // A column delete covers its own time and what is older, so a delete at 1 takes q@1 and leaves
  // q@3. The column r is not touched.
  PutRow("a", {{kFamily, ColumnDelete("q", 1)}});
  EXPECT_EQ(Read("a", all), "1:q@3=v3 r@2=r 2:x@2=x");
  // One put changes two families: the delete at 2 takes x@2, which has exactly that time, and q
  // gains v9. With g empty, the family ids disappear from the text.
  PutRow("a", {{kOther, FamilyDelete(2)}, {kFamily, Cells({{"q", 9, "v9"}})}});
  EXPECT_EQ(Read("a", all), "q@9=v9 q@3=v3 r@2=r");

  Batch row_delete;
  // The row delete at 3 reaches across columns, taking q@3 and r@2, and spares q@9, which is
  // later.
  row_delete.Delete("a", 3);
  ASSERT_EQ(Put(TabletOf("a"), row_delete).rowstatus(0), 0);
  EXPECT_EQ(Read("a", all), "q@9=v9");

  Batch now;
  now.Delete("a", 0);  // Up to now: the row is gone.
  ASSERT_EQ(Put(TabletOf("a"), now).rowstatus(0), 0);
  EXPECT_EQ(Read("a", all), "");
  // The row must leave the store itself. An empty answer alone would also fit a row that is kept
  // with nothing but deletes in it.
  EXPECT_FALSE(cluster_.tables().Tablets(table_)[0].rows.Contains("a"));
}

TEST_F(RowReadsTest, ADocumentIsProjectedOnFieldPathsFamilyByFamily) {
  // Only one family is named, yet the table has two: id 1 is there without being named, and the
  // named one gets id 2, the value of kOther.
  const fs::Fid table = cluster_.tables().MakeTable("/doc", {.json = true, .families = {"a"}});
  const fs::Fid tablet = cluster_.tables().Tablets(table)[0].fid;
  Batch batch;
  batch.Add("k", {{kFamily, Document({{"_id", 7}, {"x", 1}, {"y", 2}})},
                  {kOther, Document({{"v.b", 3}, {"v.c", 4}})}});
  ASSERT_EQ(Call<fs::PutResponse>(
                tablet, fs::PutProc,
                [&] {
                  // The request is copied and given its tablet here because PutRow and TabletOf
                  // work on the table of the fixture, not on this one.
                  fs::PutRequest request = batch.request;
                  tablet.CopyTo(request.mutable_tablet());
                  return request;
                }(),
                batch.payload)
                .rowstatus(0),
            0);

  // Only a get is used here. Unlike the text of binary rows, that of a document shows the family
  // id even when a single family comes back, as in "2: v.b=3".
  const auto read = [&](const fs::RowConstraint& constraint) {
    fs::GetRequest get;
    tablet.CopyTo(get.mutable_tablet());
    fs::GetRequest_Row* row = get.add_rows();
    row->set_key("k");
    *row->mutable_constraint() = constraint;
    return GotDocument(Call<fs::GetResponse>(tablet, fs::GetProc, get).rows(0));
  };
  fs::RowConstraint projected = Constraint(1, {Family(kOther, {"v.b"})});
  fs::RowConstraint all_families = projected;
  // The listed path now narrows only the family it names: family 2 is cut to v.b, and family 1,
  // which is not listed, comes back whole.
  all_families.set_readallcfs(true);
  fs::RowConstraint ids;
  // No family is listed. The answer keeps _id of family 1 and drops family 2 altogether.
  ids.set_idonlyprojection(true);
  // Asking for y before _id does not change the order of the answer. A path that matches nothing
  // leaves the whole row empty.
  const struct {
    const char* what;
    fs::RowConstraint constraint;
    std::string read;
  } cases[] = {
      {"everything", {}, "1: _id=7 x=1 y=2 | 2: v.b=3 v.c=4"},
      {"one path of one family", projected, "2: v.b=3"},
      {"two paths", Constraint(1, {Family(kFamily, {"y", "_id"}), Family(kOther, {"v.c"})}),
       "1: _id=7 y=2 | 2: v.c=4"},
      {"a path and every other family", all_families, "1: _id=7 x=1 y=2 | 2: v.b=3"},
      {"the id", ids, "1: _id=7"},
      {"a missing path", Constraint(1, {Family(kOther, {"v.z"})}), ""},
  };
  for (const auto& [what, constraint, expected] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(read(constraint), expected);
  }
}

// A stream keeps the merge of its metadata rows between reads; every change of a row must show.
TEST_F(RowReadsTest, AStreamsMetadataRowReadsAgainShowEveryChange) {
  const fs::Fid table = cluster_.tables().MakeTable("/s", {.json = true, .stream = true});
  const fs::Fid tablet = cluster_.tables().Tablets(table)[0].fid;
  // Like PutRow, but for one document and the stream's tablet. The assertion ends only this
  // lambda, not the test.
  const auto put = [&](const std::string& key, const std::string& document) {
    Batch batch;
    batch.Add(key, document);
    batch.request.clear_schemavn();
    tablet.CopyTo(batch.request.mutable_tablet());
    ASSERT_EQ(Call<fs::PutResponse>(tablet, fs::PutProc, batch.request, batch.payload).rowstatus(0),
              0);
  };
  // The paths become the columns of one family, so reads with different lists of paths are
  // different projections of the same row.
  const auto read = [&](const std::string& key, const std::vector<std::string>& paths) {
    fs::GetRequest get;
    tablet.CopyTo(get.mutable_tablet());
    fs::GetRequest_Row* row = get.add_rows();
    row->set_key(key);
    *row->mutable_constraint() = Constraint(1, {Family(kFamily, paths)});
    return GotDocument(Call<fs::GetResponse>(tablet, fs::GetProc, get).rows(0));
  };
  // The hex escape ends before the T, which is not a hex digit, so the key is three bytes long.
  const std::string topic = "\x03Tt";
  put(topic, Document({{"v.a", 1}, {"v.b", 2}}));
  // The path v selects everything below it, both v.a and v.b. The second, identical read is there
  // to be answered from the merge kept by the first.
  EXPECT_EQ(read(topic, {"v"}), "1: v.a=1 v.b=2");
  EXPECT_EQ(read(topic, {"v"}), "1: v.a=1 v.b=2");
  EXPECT_EQ(read(topic, {"v.b"}), "1: v.b=2") << "each projection has its own merge";

  // The new version holds v.a alone. The merge kept for the path v is now out of date and must
  // show 3, while v.b still comes from the older version.
  put(topic, Document({{"v.a", 3}}));
  EXPECT_EQ(read(topic, {"v"}), "1: v.a=3 v.b=2") << "a new version merges in";
  EXPECT_EQ(read(topic, {"v.b"}), "1: v.b=2");

  // Time 0 deletes up to now. The request is addressed by hand because the lambda put only adds
  // documents.
  Batch gone;
  gone.Delete(topic, 0);
  tablet.CopyTo(gone.request.mutable_tablet());
  ASSERT_EQ(Call<fs::PutResponse>(tablet, fs::PutProc, gone.request, gone.payload).rowstatus(0), 0);
  EXPECT_EQ(read(topic, {"v"}), "") << "the deleted row is gone";
  // The new version has no v.a, so an answer with v.a=3 would have to come from a block or a kept
  // merge of the deleted row.
  put(topic, Document({{"v.b", 5}}));
  EXPECT_EQ(read(topic, {"v"}), "1: v.b=5") << "the row made again has nothing of the old one";

  // Message rows are merged afresh each time, and read the same.
  const std::string message = "\x03p000tt:00000001" + std::string(16, '0');
  // Two versions with one field each must come back as one document, so both blocks take part in
  // the read.
  put(message, Document({{"m", 1}}));
  put(message, Document({{"c", 2}}));
  EXPECT_EQ(read(message, {"m", "c"}), "1: c=2 m=1");
}

// Four rows in the first tablet, chosen so that a filter on keys, on values or on single cells
// gives a different answer for each. A test that needs a row in the second tablet adds it itself.
class RowFiltersTest : public RowReadsTest {
 protected:
  // Only a1 has two cells, and their values differ in length. That tells filters which drop cells
  // from those which drop rows, and lengths of 1 from lengths of 2.
  RowFiltersTest() {
    PutRow("a1", {{kFamily, Cells({{"q", 1, "1"}, {"r", 1, "22"}})}});
    PutRow("a2", {{kFamily, Cells({{"q", 1, "3"}})}});
    PutRow("b1", {{kFamily, Cells({{"q", 1, "1"}})}});
    PutRow("c1", {{kFamily, Cells({{"q", 1, "9"}})}});
  }

  // Empty keys leave the range open at both ends, and a limit of 0 means no limit: the unfiltered
  // cases below get all four rows with it.
  fs::ScanResponse ScanWith(const fs::FilterMsg& filter, uint64_t most = 0) {
    fs::ScanRequest request;
    request.set_startkey("");
    request.set_endkey("");
    request.set_maxrows(most);
    *request.mutable_filter() = filter;
    return Scan(request);
  }
};

TEST_F(RowFiltersTest, FiltersChooseTheRowsAndTheCellsOfAScan) {
  fs::FilterMsg unknown;  // A column prefix filter, which is taken and not evaluated.
  unknown.set_id("9c81c84e");
  unknown.set_serializedstate("\x0a\x01q");
  using filters::List;
  // The size is passed because the bytes begin with zero; built from the bare literal, the string
  // would end there and be empty.
  const std::string one("\0\0\0\1", 4);  // Lengths as values.
  const std::string two("\0\0\0\2", 4);
  // Filters that judge cells drop a row once no cell is left, so value "1" keeps a1 without r and
  // loses a2. Patterns are searched for anywhere in the key unless anchored: "1" hits a1, b1 and
  // c1, leaving a2 for NOT_EQUAL. Values compare as bytes, where "22" is above "2" because it goes
  // on longer. A page counts rows, not cells. In a list where one filter suffices, each branch
  // decides for itself: key-only empties b1's value and leaves the rows of the other branch alone.
  const struct {
    const char* what;
    fs::FilterMsg filter;
    std::string rows;
  } cases[] = {
      {"prefix", filters::Prefix("a"), "a1{q@1=1 r@1=22} a2{q@1=3}"},
      {"row below", filters::Row(fs::LESS, "b1"), "a1{q@1=1 r@1=22} a2{q@1=3}"},
      {"row from", filters::Row(fs::GREATER_OR_EQUAL, "b1"), "b1{q@1=1} c1{q@1=9}"},
      {"row not", filters::Row(fs::NOT_EQUAL, "a2"), "a1{q@1=1 r@1=22} b1{q@1=1} c1{q@1=9}"},
      {"key matching", filters::RowMatching(fs::EQUAL, "^[ab]1$"), "a1{q@1=1 r@1=22} b1{q@1=1}"},
      {"key not matching", filters::RowMatching(fs::NOT_EQUAL, "1"), "a2{q@1=3}"},
      {"the whole key, its first byte too", filters::RowMatching(fs::EQUAL, "^1"), ""},
      {"matching, less an exclusion",
       List(true,
            {filters::RowMatching(fs::NOT_EQUAL, "^a2"), filters::RowMatching(fs::EQUAL, "^a")}),
       "a1{q@1=1 r@1=22}"},
      {"value", filters::Value(fs::EQUAL, "1"), "a1{q@1=1} b1{q@1=1}"},
      {"value above", filters::Value(fs::GREATER, "2"), "a1{r@1=22} a2{q@1=3} c1{q@1=9}"},
      {"page", filters::Page(2), "a1{q@1=1 r@1=22} a2{q@1=3}"},
      {"key only", filters::KeyOnly(), "a1{q@1= r@1=} a2{q@1=} b1{q@1=} c1{q@1=}"},
      {"length as value", filters::KeyOnly(true),
       "a1{q@1=" + one + " r@1=" + two + "} a2{q@1=" + one + "} b1{q@1=" + one + "} c1{q@1=" + one +
           "}"},
      {"first key only", filters::FirstKeyOnly(), "a1{q@1=1} a2{q@1=3} b1{q@1=1} c1{q@1=9}"},
      {"all", List(true, {filters::Prefix("a"), filters::Value(fs::EQUAL, "3")}), "a2{q@1=3}"},
      {"one", List(false, {filters::Prefix("c"), filters::Value(fs::EQUAL, "22")}),
       "a1{r@1=22} c1{q@1=9}"},
      {"one of a prefix and keys of another",
       List(false, {filters::Prefix("a"), List(true, {filters::Prefix("b"), filters::KeyOnly()})}),
       "a1{q@1=1 r@1=22} a2{q@1=3} b1{q@1=}"},
      {"an empty list", List(true, {}), "a1{q@1=1 r@1=22} a2{q@1=3} b1{q@1=1} c1{q@1=9}"},
      {"another kind", unknown, "a1{q@1=1 r@1=22} a2{q@1=3} b1{q@1=1} c1{q@1=9}"},
  };
  for (const auto& [what, filter, rows] : cases) {
    SCOPED_TRACE(what);
    const fs::ScanResponse reply = ScanWith(filter);
    EXPECT_EQ(reply.status(), 0);
    EXPECT_EQ(ScannedRows(reply), rows);
  }
  // The scan logged last is that of the last case, so this holds only while the unknown filter
  // stays at the end of the cases. It shows that the filter was really sent and did not get lost
  // on the way.
  EXPECT_EQ(cluster_.log().Messages<fs::ScanRequest>(TableCall(fs::ScanProc)).back().filter().id(),
            "9c81c84e");
  // The group is never closed, so the pattern does not compile, and the scan is refused instead of
  // matching nothing.
  EXPECT_EQ(ScanWith(filters::RowMatching(fs::EQUAL, "a(")).status(), EINVAL);
}

// The split key is "m", so x lies in the second tablet and gives an unfinished scan somewhere to
// go on to.
TEST_F(RowFiltersTest, APageGoesOnCountingAcrossFetchesAndEndsTheScan) {
  PutRow("x", {{kFamily, Cells({{"q", 1, "x"}})}});
  // The row limit of 2 stops the scan before the page of 3 is full, so the reply must name the
  // next key and hand back a filter that remembers two rows.
  fs::ScanResponse first = ScanWith(filters::Page(3), 2);
  EXPECT_EQ(ScannedRows(first), "a1{q@1=1 r@1=22} a2{q@1=3}");
  ASSERT_EQ(first.nextkey(), "b1");
  ASSERT_EQ(first.filter().id(), "36affe15");

  // Going on takes both the next key and the returned filter. With a fresh page of 3, c1 would be
  // returned too; with the returned one, b1 is the third row and the last.
  fs::ScanRequest next;
  next.set_startkey(first.nextkey());
  *next.mutable_filter() = first.filter();
  const fs::ScanResponse second = Scan(next);
  EXPECT_EQ(ScannedRows(second), "b1{q@1=1}");
  EXPECT_FALSE(second.has_nextkey());  // Not on to the next tablet: the page is full.

  // Inside a list, only the page's count changes.
  fs::ScanResponse listed = ScanWith(filters::List(true, {filters::Prefix("a"), filters::Page(5)}));
  EXPECT_EQ(ScannedRows(listed), "a1{q@1=1 r@1=22} a2{q@1=3}");
  // The page has room for more, so the scan goes on at the start of the second tablet.
  EXPECT_EQ(listed.nextkey(), "m");
  fs::FilterListProto list;
  ASSERT_TRUE(list.ParseFromString(listed.filter().serializedstate()));
  ASSERT_THAT(list.filters(), SizeIs(2));
  // The prefix filter has no state to carry over and must come back byte for byte.
  EXPECT_EQ(list.filters(0).SerializeAsString(), filters::Prefix("a").SerializeAsString());
  fs::PageFilterProto page;
  ASSERT_TRUE(page.ParseFromString(list.filters(1).serializedstate()));
  EXPECT_EQ(page.pagesize(), 5);
  // Two rows were counted, a1 and a2. The prefix ahead of the page in the list had already turned
  // b1 and c1 away, and they do not use up the page.
  EXPECT_EQ(page.option2(), 2);
}

// In a plain get each row brings its own filter, with its own count; in a multi-tablet get one
// filter on the request judges the rows of its parts.
TEST_F(RowFiltersTest, EachGetRowHasItsFilterAndAMultiTabletGetSharesOne) {
  fs::GetRequest get;
  tablets_[0].fid.CopyTo(get.mutable_tablet());
  for (const char* key : {"a1", "b1", "a2"}) {
    fs::GetRequest_Row* row = get.add_rows();
    row->set_key(key);
    *row->mutable_filter() = filters::List(true, {filters::Prefix("a"), filters::Page(1)});
  }
  // The third row, a2, is read without a filter, so it must come back whole whatever the filters
  // of the rows before it did.
  get.mutable_rows(2)->clear_filter();
  const fs::GetResponse got = Call<fs::GetResponse>(tablets_[0].fid, fs::GetProc, get);
  ASSERT_THAT(got.rows(), SizeIs(3));
  EXPECT_EQ(GotRow(got.rows(0)), "q@1=1 r@1=22");
  EXPECT_EQ(GotRow(got.rows(1)), "");
  // A row turned away by its filter is an empty success and not an error.
  EXPECT_EQ(got.rows(1).status(), 0);
  EXPECT_EQ(GotRow(got.rows(2)), "q@1=3");

  fs::MultiTabletGetRequest multi;
  *multi.mutable_filter() = filters::Value(fs::EQUAL, "1");
  fs::GetRequest* part = multi.add_requests();
  tablets_[0].fid.CopyTo(part->mutable_tablet());
  for (const char* key : {"a1", "a2", "b1"}) part->add_rows()->set_key(key);
  const auto shared =
      Call<fs::MultiTabletGetResponse>(tablets_[0].fid, fs::MultiTabletGetProc, multi);
  ASSERT_THAT(shared.responses(0).rows(), SizeIs(3));
  EXPECT_EQ(GotRow(shared.responses(0).rows(0)), "q@1=1");
  EXPECT_EQ(GotRow(shared.responses(0).rows(1)), "");
  EXPECT_EQ(GotRow(shared.responses(0).rows(2)), "q@1=1");
  // A part without a schema version of its own is judged by the request's; one with its own by it.
  EXPECT_TRUE(shared.schemachanged());
  EXPECT_TRUE(shared.responses(0).schemachanged());
  // No version can be above the largest one, so the part no longer counts as out of date. The
  // pointer still refers to the part inside the request, because no part was added since.
  part->set_schemavn(UINT64_MAX);
  const auto current =
      Call<fs::MultiTabletGetResponse>(tablets_[0].fid, fs::MultiTabletGetProc, multi);
  EXPECT_FALSE(current.schemachanged());
  EXPECT_FALSE(current.responses(0).schemachanged());
  // Now the version moves from the part to the request, and the part has to take it over from
  // there.
  part->clear_schemavn();
  multi.set_schemavn(UINT64_MAX);
  EXPECT_FALSE(Call<fs::MultiTabletGetResponse>(tablets_[0].fid, fs::MultiTabletGetProc, multi)
                   .schemachanged());
}

TEST_F(RowFiltersTest, AFilterThatDoesNotDecodeIsRefused) {
  fs::FilterMsg damaged = filters::Prefix("a");
  // The length byte announces five bytes and two follow. The literal is in two pieces because a
  // and b are hex digits and would otherwise be read as part of the escape before them.
  damaged.set_serializedstate(
      "\x0a\x05"
      "ab");  // Longer than it is.
  EXPECT_EQ(ScanWith(damaged).status(), EINVAL);
  // The first filter alone could accept rows, but one member that does not decode refuses the
  // whole list, even where one match would be enough.
  EXPECT_EQ(ScanWith(filters::List(false, {filters::Prefix("a"), damaged})).status(), EINVAL);

  fs::FilterMsg deep = filters::Prefix("a");
  // Each round wraps the filter so far in one more list. Each level is well formed; the depth
  // alone gets it refused.
  for (int i = 0; i < 200; ++i) deep = filters::List(true, {deep});
  EXPECT_EQ(ScanWith(deep).status(), EINVAL);

  fs::GetRequest get;
  tablets_[0].fid.CopyTo(get.mutable_tablet());
  fs::GetRequest_Row* row = get.add_rows();
  row->set_key("a1");
  *row->mutable_filter() = damaged;
  // In a get the refusal is the status of the row that carries the filter, where a scan reports it
  // for the whole reply.
  EXPECT_EQ(Call<fs::GetResponse>(tablets_[0].fid, fs::GetProc, get).rows(0).status(), EINVAL);
}

TEST_F(RowReadsTest, AnEditOfARowStatusCutsTheGetPayloadAnew) {
  for (const char* key : {"a", "b", "c"}) PutRow(key, {{kFamily, Cells({{"q", 1, key}})}});
  FaultScript& faults = cluster_.faults();
  // The edit turns the good answer for b into an error after the rows were read. A row with an
  // error has no bytes, so the payload must be put together again from the rows that are left.
  faults.Add(TableCall(fs::GetProc), Fault().Edit<fs::GetResponse>([](fs::GetResponse& reply) {
    reply.mutable_rows(1)->set_status(EFBIG);
  }),
             1);
  const fs::GetResponse got = Get(tablets_[0].fid, {"a", "b", "c"});
  EXPECT_EQ(reply_payload_, Cells({{"q", 1, "a"}}) + Cells({{"q", 1, "c"}}));
  // The cells of c now follow directly on those of a, so its offset is the length of a's cells
  // alone. With the offset from before the edit, it would point past the right bytes.
  EXPECT_EQ(got.rows(2).offset(), Cells({{"q", 1, "a"}}).size());
  EXPECT_EQ(GotRow(got.rows(2)), "q@1=c");

  // The first row of each part fails. Of a, b and x only b keeps its bytes, which then start the
  // payload at offset 0.
  faults.Add(TableCall(fs::MultiTabletGetProc),
             Fault().Edit<fs::MultiTabletGetResponse>([](fs::MultiTabletGetResponse& reply) {
               reply.mutable_responses(0)->mutable_rows(0)->set_status(ENODEV);
               reply.mutable_responses(1)->mutable_rows(0)->set_status(ERANGE);
             }),
             1);
  PutRow("x", {{kFamily, Cells({{"q", 1, "x"}})}});
  fs::MultiTabletGetRequest multi;
  // One request covers both tablets: a and b in the first part, x in the second. It is sent to the
  // first tablet only.
  for (const auto& [tablet, keys] : {std::pair(tablets_[0].fid, std::vector{"a", "b"}),
                                     std::pair(tablets_[1].fid, std::vector{"x"})}) {
    fs::GetRequest* part = multi.add_requests();
    tablet.CopyTo(part->mutable_tablet());
    for (const char* key : keys) part->add_rows()->set_key(key);
  }
  const auto several =
      Call<fs::MultiTabletGetResponse>(tablets_[0].fid, fs::MultiTabletGetProc, multi);
  EXPECT_EQ(reply_payload_, Cells({{"q", 1, "b"}}));
  EXPECT_EQ(several.responses(0).rows(1).offset(), 0u);
}

// A random stored version of a family: columns with versions of the latest, old and negative
// times, deletes of cells and of the row, and now and then cut-off bytes. False when the encoder
// refused it. A clean one has its columns in order, each with versions of falling times and
// nothing else, as a merge writes them.
template <typename Pick>
bool RandomBlock(Pick& pick, std::string* block, bool clean = false) {
  fs::RowColEncoder encoder(fs::AppendBytes(block));
  bool built = true;
  if (clean) {
    for (int column = 0, columns = 1 + pick(3); column < columns && built; ++column) {
      // The names are c, cc and ccc, which are in rising order and never repeat.
      built = encoder.PutColumn(std::string(1 + column, 'c')) == 0;
      for (int version = 0, versions = 1 + pick(3); version < versions && built; ++version) {
        // The steps of 100 outweigh the random part of at most 49: the versions fall in 851 to
        // 900, then 751 to 800, then 651 to 700, so times strictly fall. The flag marks the last
        // version of a column.
        built = encoder.PutValue(900 - 100 * version - pick(50), version + 1 == versions) == 0 &&
                encoder.PutBinary(std::string(pick(300), 'v')) == 0;
      }
    }
    return built;
  }
  if (pick(20) == 0) {
    built = encoder.BuildRowDelete(pick(100)) == 0;
  } else {
    for (int column = 0, columns = 1 + pick(3); column < columns && built; ++column) {
      // One or two letters out of a, b and c: a block can have its columns out of order or the
      // same column twice, which a clean block never has.
      built = encoder.PutColumn(std::string(1 + pick(2), char('a' + pick(3)))) == 0;
      for (int version = 0, versions = 1 + pick(3); version < versions && built; ++version) {
        // The latest possible time, one from 0 to 999, or a negative one. They are drawn
        // independently, so versions need not fall in time.
        const int64_t times[] = {INT64_MAX, int64_t{pick(1000)}, -5};
        built = encoder.PutValue(times[pick(3)], version + 1 == versions) == 0;
        // About one version in twelve is a delete and one in twelve an exact delete; the rest are
        // values of up to 299 bytes, including empty ones.
        const int op = pick(12);
        built = built && (op == 0   ? encoder.PutDelete()
                          : op == 1 ? encoder.PutDeleteExact()
                                    : encoder.PutBinary(std::string(pick(300), 'v'))) == 0;
      }
    }
  }
  // The new size can be anything from 0 to the full length, so a cut may empty the block or change
  // nothing. The result stays true, as it speaks only for the encoder.
  if (pick(10) == 0) block->resize(pick(static_cast<int>(block->size()) + 1));
  return built;
}

// A family's one stored version read whole is written without the reducer, byte for byte as the
// reducer writes it, or left to the reducer: random versions of columns with versions of the
// latest, old and negative times, deletes of cells and of the row, and cut-off bytes.
TEST(MergeOneVersionTest, WritesWhatTheReducerWritesOrDeclines) {
  std::mt19937 random(20261229);
  // The bound must be above zero, as it is the divisor. With the fixed seed a failing round comes
  // back when the test is run again.
  const auto pick = [&](int below) { return static_cast<int>(random() % unsigned(below)); };
  int written = 0;
  int declined = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string block;
    ASSERT_TRUE(RandomBlock(pick, &block));
    // From 100 to 1099, so the put can be earlier or later than the cells with times below 1000.
    const int64_t put = 100 + pick(1000);
    const fs::ReducerInput input{block, {.entry_time = put, .cell_time = put, .is_set = true}};
    const int32_t limits[] = {0, 1, 2, INT32_MAX};
    const int32_t max_versions = limits[pick(4)];

    fs::BinaryReduceOptions options;
    options.max_versions = max_versions;
    std::string merged;
    const int reduced = fs::BinaryRowColReducerV2(std::move(options))
                            .Reduce(std::span(&input, 1), nullptr, fs::AppendBytes(&merged));
    // The text already there shows two things: a merge is appended behind it, and a declined one
    // leaves no half-written bytes.
    std::string out = "before";
    if (table::MergeOneVersion(input, max_versions, &out)) {
      ++written;
      // When the reducer fails on a block, for example one cut short, the short way must decline
      // it and not write something of its own.
      ASSERT_EQ(reduced, 0) << "round " << round;
      ASSERT_EQ(out, "before" + merged) << "round " << round;
    } else {
      ++declined;
      ASSERT_EQ(out, "before") << "round " << round;
    }
  }
  // Without these floors the test would still pass if one of the two ways were never taken.
  EXPECT_GT(written, 500);
  EXPECT_GT(declined, 500);
}

// A plain read of a stored row gives, on its first read and on every later one (when the row may
// be read as it stands, or a get kept its merge), byte for byte what the reducer merges of each
// family, through both roads of the reader; so do reads of other versions in between.
TEST(ReadAsStoredTest, EveryReadOfARowGivesWhatTheReducerGives) {
  std::mt19937 random(20261230);
  const auto pick = [&](int below) { return static_cast<int>(random() % unsigned(below)); };
  const table::TableRecord table;
  int as_stored = 0;
  int kept = 0;
  for (int round = 0; round < 1500; ++round) {
    table::StoredRow row;
    // Families 1 to 3, mostly of one block each, put in a random order.
    for (int blocks = 1 + pick(3), b = 0; b < blocks; ++b) {
      // Times rise with the index, so the last block of a family is its newest. The expected merge
      // therefore walks the blocks backwards.
      table::StoredBlock block{.cfid = 1 + pick(3), .put_time = 100 + b};
      // Two blocks in three are clean, so that many rows can be read as they stand while the
      // others still force a real merge.
      ASSERT_TRUE(RandomBlock(pick, &block.bytes, pick(3) != 0));
      row.blocks.push_back(std::move(block));
    }
    const int32_t limits[] = {1, 2, INT32_MAX};
    const int32_t first_versions = limits[pick(3)];
    for (int read = 0; read < 4; ++read) {
      // Reads 0, 1 and 3 ask for the same number of versions, and read 2 may ask for another. Read
      // 3 thus checks that the detour did not spoil what the row remembers.
      const int32_t versions = read == 2 ? limits[pick(3)] : first_versions;
      // What the reducer merges of each family, its blocks newest first, in the order of the ids.
      std::string expected;
      bool merges = true;
      for (int32_t cfid = 1; cfid <= 3; ++cfid) {
        std::vector<fs::ReducerInput> inputs;
        for (auto block = row.blocks.rbegin(); block != row.blocks.rend(); ++block) {
          if (block->cfid != cfid) continue;
          inputs.push_back(
              {block->bytes,
               {.entry_time = block->put_time, .cell_time = block->put_time, .is_set = true}});
        }
        if (inputs.empty()) continue;
        fs::BinaryReduceOptions options;
        options.max_versions = versions;
        std::string merged;
        // Once one family fails to merge, the flag stays false, and both readers are then expected
        // to fail for the whole row.
        merges = merges && fs::BinaryRowColReducerV2(std::move(options))
                                   .Reduce(inputs, nullptr, fs::AppendBytes(&merged)) >= 0;
        // A family that merges to nothing is left out of the expected bytes, so the readers must
        // not report it with an empty block.
        if (!merged.empty()) expected += std::to_string(cfid) + ":" + merged;
      }
      SCOPED_TRACE(testing::Message() << "round " << round << ", read " << read);
      // Counted before the reads below, which may change what the row remembers. It tells whether
      // this read can take a short way: a kept merge or the stored bytes themselves.
      if (row.reads_as_stored && row.reads_as_stored->versions == versions) {
        ++(row.reads_as_stored->merge ? kept : as_stored);
      }
      fs::RowConstraint constraint;
      constraint.set_maxversions(versions);
      const auto read_row = table::ReadRow(table, "k", row, constraint);
      ASSERT_EQ(read_row.ok(), merges);
      std::string plain;
      std::vector<table::FamilyLength> lengths;
      // Chosen anew for each read, so a row can switch between keeping its merge and not keeping
      // it.
      const bool keep = pick(2) == 0;  // As a get reads, or as a scan does.
      ASSERT_EQ(table::AppendRow(table, "k", row, constraint, &plain, &lengths, keep).ok(), merges);
      if (!merges) break;
      std::string got;
      for (const table::FamilyBlock& family : *read_row) {
        got += std::to_string(family.cfid) + ":" + family.bytes;
      }
      EXPECT_EQ(got, expected);
      std::string appended;
      size_t offset = 0;
      // AppendRow puts the families into one string without separators. The lengths, taken in
      // order, are the only way to cut it up again, and together they must use up all of it.
      for (const table::FamilyLength& family : lengths) {
        appended += std::to_string(family.cfid) + ":" + plain.substr(offset, family.length);
        offset += family.length;
      }
      EXPECT_EQ(offset, plain.size());
      EXPECT_EQ(appended, expected);
    }
  }
  // Both short ways have to occur often; otherwise equal bytes would only prove the ordinary
  // merge.
  EXPECT_GT(as_stored, 250);
  EXPECT_GT(kept, 250);
}

}  // namespace
}  // namespace vorn::standin
