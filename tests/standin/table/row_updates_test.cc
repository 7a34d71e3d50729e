// The requests that change one row: increments, appends, check-and-puts and both update-and-gets.

#include "base/status_codes.h"
#include "base/xor_crc32.h"
#include "proto/dbfilters.pb.h"
#include "proto/dbserver.pb.h"
#include "rows_fixture.h"

namespace vorn::standin {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

// Each test sends requests that change one row, checks the answer and reads the row back to see
// what was really stored. RowUpdatesTest builds increments, appends and check-and-puts;
// UpdateAndGetTest adds updates whose rows and condition travel as payload behind the request;
// DocumentUpdateTest does the same with documents on a table of its own. Most steps work on what
// earlier ones left, so their order matters, and refused requests are followed by a read that must
// show the old row.
constexpr int32_t kOther = 2;

// Eight bytes, lowest first: 15 is 0f and seven zero bytes, -2 is fe and seven ff bytes. The value
// is made unsigned before the shift, so negative numbers give the same bytes as their two's
// complement.
std::string Counter(int64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(static_cast<uint64_t>(value) >> (8 * i));
  return bytes;
}

class RowUpdatesTest : public RowsTest {
 protected:
  // Requests go to the first tablet. Keys such as "a" and "k" belong to it; "z" does not, which
  // the tests use to get ERANGE.
  const fs::Fid& Low() const { return tablets_[0].fid; }

  // The newest version of each cell of row `key`, as a get reads it.
  std::string Row(const std::string& key) {
    const fs::GetResponse got = Get(cluster_.tables().Find(table_)->TabletFor(key)->fid, {key});
    return GotRow(got.rows(0));
  }

  template <typename Request>
  void Address(Request& request, const std::string& key) {
    // The tablet is fixed and not looked up from the key, unlike in Row.
    Low().CopyTo(request.mutable_tablet());
    request.set_key(key);
  }

  fs::IncrementResponse Increment(
      const std::string& key, const std::vector<std::tuple<int32_t, std::string, int64_t>>& by) {
    fs::IncrementRequest request;
    Address(request, key);
    fs::RowConstraint* constraint = request.mutable_constraint();
    for (const auto& [cfid, column, delta] : by) {
      // Neighbouring cells of one family share a qualifier, while the amounts form one flat list.
      // So f:x, f:y, g:z become f[x, y] and g[z] with 5, -2, 7. A return to an earlier family
      // opens a new qualifier; joining the old one would shift the columns against their amounts.
      const int last = constraint->qualifiers_size() - 1;
      if (last < 0 || constraint->qualifiers(last).cfid() != cfid) {
        constraint->add_qualifiers()->set_cfid(cfid);
      }
      constraint->mutable_qualifiers(constraint->qualifiers_size() - 1)->add_columns(column);
      request.add_deltas(delta);
    }
    return Call<fs::IncrementResponse>(Low(), fs::IncrementProc, request);
  }

  // Writes `cells` of the family f into row `key` if the cell f:s holds `expected`, or without one
  // if it does not exist; or deletes the row.
  fs::CheckAndPutResponse CheckAndPut(const std::string& key, std::optional<std::string> expected,
                                      const std::string& cells, bool remove = false) {
    fs::CheckAndPutRequest request;
    Address(request, key);
    request.set_familyid(kFamily);
    request.set_qualifier("s");
    // Leaving the value unset means that the cell must not exist. An empty value is something
    // else: the cell must exist and hold nothing.
    if (expected) request.set_value(*expected);
    request.set_isdelete(remove);
    // A delete names no family and carries no data, so the checksum below then covers the key
    // alone.
    if (!remove) {
      fs::FamilyValueIndex* family = request.add_families();
      family->set_cfid(kFamily);
      family->set_cflen(cells.size());
      request.set_putdata(cells);
    }
    request.set_crc(fs::XorCrc32::Compute(key + request.putdata()));
    return Call<fs::CheckAndPutResponse>(Low(), fs::CheckAndPutProc, request);
  }
};

TEST_F(RowUpdatesTest, AnIncrementAnswersEachCellInOrder) {
  const auto first = Increment("a", {{kFamily, "x", 5}, {kFamily, "y", -2}, {kOther, "z", 7}});
  ASSERT_EQ(first.status(), 0);
  ASSERT_THAT(first.cells(), SizeIs(3));
  EXPECT_EQ(first.cells(1).newvalue(), -2);
  // Cells that did not exist counted from zero, so z goes from 7 to 8 and x from 5 to 15. The
  // answers follow the order asked, with g before f.
  const auto second = Increment("a", {{kOther, "z", 1}, {kFamily, "x", 10}});
  ASSERT_THAT(second.cells(), SizeIs(2));
  EXPECT_EQ(second.cells(0).status(), 0);
  EXPECT_EQ(second.cells(0).newvalue(), 8);
  EXPECT_EQ(second.cells(1).newvalue(), 15);
  EXPECT_GT(second.timestamp(), first.timestamp());
  // The cell y was not part of the second increment and keeps the time of the first; x and z carry
  // that of the second.
  EXPECT_EQ(Row("a"), "1:x@" + std::to_string(second.timestamp()) + "=" + Counter(15) + " y@" +
                          std::to_string(first.timestamp()) + "=" + Counter(-2) + " 2:z@" +
                          std::to_string(second.timestamp()) + "=" + Counter(8));

  Batch text;
  text.Add("b", Cells({{"x", 1, "not a counter"}}));
  ASSERT_EQ(Put(Low(), text).rowstatus(0), 0);
  // The stored text is not an eight-byte counter. Only its own cell is refused; y in the same
  // request still has status 0.
  const auto refused = Increment("b", {{kFamily, "y", 1}, {kFamily, "x", 1}});
  ASSERT_THAT(refused.cells(), SizeIs(2));
  EXPECT_EQ(refused.cells(0).status(), 0);
  EXPECT_EQ(refused.cells(1).status(), EINVAL);

  fs::IncrementRequest unknown;
  Address(unknown, "a");
  fs::Qualifier* family = unknown.mutable_constraint()->add_qualifiers();
  // The table has no family 9. This fails the request as a whole, not one cell.
  family->set_cfid(9);
  family->add_columns("x");
  unknown.add_deltas(1);
  EXPECT_EQ(Call<fs::IncrementResponse>(Low(), fs::IncrementProc, unknown).status(), EINVAL);
  unknown.mutable_constraint()->mutable_qualifiers(0)->set_cfid(kFamily);
  unknown.add_deltas(1);  // More amounts than cells.
  EXPECT_EQ(Call<fs::IncrementResponse>(Low(), fs::IncrementProc, unknown).status(), EINVAL);
  // The amounts still do not match the cells, yet the answer is ERANGE: the key is judged before
  // them.
  unknown.set_key("z");  // Beyond the tablet.
  EXPECT_EQ(Call<fs::IncrementResponse>(Low(), fs::IncrementProc, unknown).status(), ERANGE);
}

TEST_F(RowUpdatesTest, AnAppendExtendsCellsAndGivesTheNewValuesWhenAsked) {
  fs::AppendRequest request;
  Address(request, "a");
  fs::Qualifier* family = request.mutable_constraint()->add_qualifiers();
  family->set_cfid(kFamily);
  family->add_columns("x");
  family->add_columns("y");
  request.add_values("ab");
  request.add_values("c");
  request.set_needresult(false);
  const auto quiet = Call<fs::AppendResponse>(Low(), fs::AppendProc, request);
  EXPECT_EQ(quiet.status(), 0);
  EXPECT_THAT(quiet.newvalues(), SizeIs(0));
  request.set_needresult(true);
  // The doubled values show that the first append, which returned none, was carried out all the
  // same.
  const auto told = Call<fs::AppendResponse>(Low(), fs::AppendProc, request);
  EXPECT_THAT(told.newvalues(), ElementsAre("abab", "cc"));
  request.add_values("more values than cells");
  EXPECT_EQ(Call<fs::AppendResponse>(Low(), fs::AppendProc, request).status(), EINVAL);
}

TEST_F(RowUpdatesTest, ACheckAndPutWritesOrDeletesWhenTheCellHoldsTheValue) {
  // The time rises with each step, also with refused ones, so the writes that succeed show times
  // 2, 4 and 7. The second step stores an empty value; after it "does not exist" fails and "equal
  // to empty" holds.
  const struct {
    std::optional<std::string> expected;
    std::string value;  // Of s; none deletes the row.
    bool executed;
    std::string row;
  } steps[] = {
      {"x", "x", false, ""},             // There is no s.
      {std::nullopt, "", true, "s@2="},  // Now s holds nothing, which is a value.
      {std::nullopt, "y", false, "s@2="},
      {"", "y", true, "s@4=y"},
      {"x", "z", false, "s@4=y"},
      {"y", "", true, ""},  // Deletes the row.
      {std::nullopt, "w", true, "s@7=w"},
  };
  int64_t time = 0;
  for (const auto& [expected, value, executed, row] : steps) {
    SCOPED_TRACE(value + (expected ? " after " + *expected : ""));
    // An empty value alone does not mean a delete, as the second step writes one. Only a step that
    // is carried out and leaves no row is sent as a delete.
    const bool remove = value.empty() && executed && row.empty();
    const auto reply = CheckAndPut("k", expected, Cells({{"s", ++time, value}}), remove);
    EXPECT_EQ(reply.status(), 0);
    EXPECT_EQ(reply.putexecuted(), executed);
    EXPECT_EQ(Row("k"), row);
  }
  EXPECT_TRUE(cluster_.tables().Tablets(table_)[0].rows.Contains("k"));

  fs::CheckAndPutRequest damaged;
  Address(damaged, "k");
  damaged.set_putdata(Cells({{"s", 9, "v"}}));
  fs::FamilyValueIndex* family = damaged.add_families();
  family->set_cfid(kFamily);
  family->set_cflen(damaged.putdata().size());
  // One flipped bit is enough for a mismatch. The same flip below restores the right checksum, so
  // the second refusal is due to the family length alone.
  damaged.set_crc(fs::XorCrc32::Compute("k" + damaged.putdata()) ^ 1);
  EXPECT_EQ(Call<fs::CheckAndPutResponse>(Low(), fs::CheckAndPutProc, damaged).status(), EINVAL);
  damaged.set_crc(damaged.crc() ^ 1);
  family->set_cflen(1);  // Does not delimit the data.
  EXPECT_EQ(Call<fs::CheckAndPutResponse>(Low(), fs::CheckAndPutProc, damaged).status(), EINVAL);
  EXPECT_EQ(Row("k"), "s@7=w");
}

// An update-and-get of binary rows, each with its bytes, and then the condition's bytes.
struct Update {
  // Each row has its own checksum and length over key and cells, while the family length counts
  // the cells only. The bytes are added in the order of the row entries, since nothing else says
  // where a row begins.
  void Add(const std::string& key, const std::string& cells) {
    fs::CompressedRow* row = entry().add_compressedrows();
    const std::string block = key + cells;
    row->set_keylen(key.size());
    row->set_rowlen(block.size());
    row->set_crc(fs::XorCrc32::Compute(block));
    row->set_isdelete(false);
    fs::FamilyValueIndex* family = row->add_cfindex();
    family->set_cfid(kFamily);
    family->set_cflen(cells.size());
    rows += block;
  }
  // Calls add up columns, but there is one absent flag for the entry, so the last call decides it
  // for all of them.
  void Check(const std::string& column, bool absent) {
    fs::Qualifier* family = entry().mutable_checkconstraint()->add_qualifiers();
    family->set_cfid(kFamily);
    family->add_columns(column);
    entry().set_checkabsent(absent);
  }
  // The first use creates the single entry and later ones find it again, so Add and Check may come
  // in any order.
  fs::UpdateAndGetRequest::RowWithCondition& entry() {
    return request.rows_size() > 0 ? *request.mutable_rows(0) : *request.add_rows();
  }

  fs::UpdateAndGetRequest request;
  std::string rows;
  std::string condition;
};

class UpdateAndGetTest : public RowUpdatesTest {
 protected:
  // The update is taken by value, so a test can alter its own copy and send it again. The tablet
  // and the condition's length are filled in here and need not be set before.
  fs::UpdateAndGetResponse::Row Send(uint16_t procedure, Update update, const fs::Fid& tablet) {
    tablet.CopyTo(update.request.mutable_tablet());
    update.entry().set_conditionlen(update.condition.size());
    const auto reply = Call<fs::UpdateAndGetResponse>(tablet, procedure, update.request,
                                                      update.rows + update.condition);
    // ASSERT cannot be used in a function that returns a value, so a reply without rows gives an
    // empty row instead of an access out of range.
    EXPECT_EQ(reply.status(), 0);
    EXPECT_THAT(reply.rows(), SizeIs(1));
    return reply.rows_size() > 0 ? reply.rows(0) : fs::UpdateAndGetResponse::Row();
  }
};

TEST_F(UpdateAndGetTest, ABinaryUpdateAppliesItsRowsWhenTheCheckedCellsAndTheFilterHold) {
  int64_t time = 0;
  const auto send = [&](const std::string& value, const std::string& checked, bool absent,
                        std::optional<fs::FilterMsg> filter = std::nullopt) {
    Update update;
    ++time;
    // Two entries for the same key, one per column: both must be applied or neither, which s and t
    // with equal times and values show.
    update.Add("k", Cells({{"s", time, value}}));
    update.Add("k", Cells({{"t", time, value}}));
    update.Check(checked, absent);
    if (filter) update.condition = filter->SerializeAsString();
    return Send(fs::UpdateAndGetProc, update, Low());
  };
  // A condition status of 1 means that it held. The times count every attempt: the second writes
  // s@2 and t@2, the third and fourth are refused, the fifth writes s@5 and t@5. The fourth finds
  // t but fails on the filter, as t holds a and not b.
  const struct {
    std::string value;
    std::string checked;
    bool absent;
    std::optional<fs::FilterMsg> filter;
    int32_t condition;
    std::string row;
  } steps[] = {
      {"a", "s", false, std::nullopt, 0, ""},  // There is no s.
      {"a", "s", true, std::nullopt, 1, "s@2=a t@2=a"},
      {"b", "s", true, std::nullopt, 0, "s@2=a t@2=a"},
      {"b", "t", false, filters::Value(fs::EQUAL, "b"), 0, "s@2=a t@2=a"},
      {"b", "t", false, filters::Value(fs::EQUAL, "a"), 1, "s@5=b t@5=b"},
  };
  for (const auto& [value, checked, absent, filter, condition, row] : steps) {
    SCOPED_TRACE(value + " if " + checked);
    const auto result = send(value, checked, absent, filter);
    // A condition that does not hold is no error: the update status is 0 either way.
    EXPECT_EQ(result.updatestatus(), 0);
    EXPECT_EQ(result.conditionstatus(), condition);
    EXPECT_EQ(Row("k"), row);
  }

  // Only the second row lies beyond the tablet, but the first must not be written either.
  Update outside;
  outside.Add("k", Cells({{"s", 2, "c"}}));
  outside.Add("z", Cells({{"s", 2, "c"}}));
  EXPECT_EQ(Send(fs::UpdateAndGetProc, outside, Low()).updatestatus(), ERANGE);
  Update damaged;
  damaged.Add("k", Cells({{"s", 2, "c"}}));
  damaged.Add("k", Cells({{"t", 2, "c"}}));
  // The first row is intact, so the checksums of all rows have to be checked before any is
  // applied.
  damaged.request.mutable_rows(0)->mutable_compressedrows(1)->set_crc(0);
  EXPECT_EQ(Send(fs::UpdateAndGetProc, damaged, Low()).updatestatus(), EINVAL);
  Update garbled;
  garbled.Add("k", Cells({{"s", 2, "c"}}));
  // The bytes announce a field of 127 bytes and end there, so the filter does not decode.
  garbled.condition = "\x0a\x7f";
  EXPECT_EQ(Send(fs::UpdateAndGetProc, garbled, Low()).updatestatus(), EINVAL);
  EXPECT_EQ(Row("k"), "s@5=b t@5=b");  // None of them changed anything.
}

class DocumentUpdateTest : public UpdateAndGetTest {
 protected:
  DocumentUpdateTest() {
    // The inherited table and tablets are replaced, so Low and Send now address this one. It is
    // split at "m" to keep "z" outside the first tablet.
    table_ = cluster_.tables().MakeTable(
        "/doc", {.split_keys = {"m"}, .json = true, .families = {"topic"}});
    tablets_ = cluster_.tables().Tablets(table_);
  }

  // One document of two families, under one checksum with the condition behind it.
  fs::UpdateAndGetResponse::Row Write(const std::string& key, const std::string& root,
                                      const std::string& topic,
                                      std::optional<fs::FilterMsg> condition, bool mutation = false,
                                      bool remove = false) {
    Update update;
    fs::CompressedRow* row = update.entry().add_compressedrows();
    update.rows = key;
    for (const auto& [cfid, bytes] : {std::pair(kFamily, root), std::pair(kOther, topic)}) {
      // An empty document is not listed at all. In a mutation this leaves the stored family as it
      // was.
      if (bytes.empty()) continue;
      fs::FamilyValueIndex* family = row->add_cfindex();
      family->set_cfid(cfid);
      family->set_cflen(bytes.size());
      update.rows += bytes;
    }
    // The condition must be known before the length and checksum of the row, as both cover it
    // here. In the binary form they end with the cells.
    if (condition) update.condition = condition->SerializeAsString();
    row->set_keylen(key.size());
    row->set_rowlen(update.rows.size() + update.condition.size());
    row->set_crc(fs::XorCrc32::Compute(update.rows + update.condition));
    row->set_isdelete(remove);
    // A mutation merges into the stored document; without the flag the document replaces the row.
    update.entry().set_ismutation(mutation);
    return Send(fs::JsonUpdateAndGetProc, update, Low());
  }

  std::string Stored(const std::string& key) { return GotDocument(Get(Low(), {key}).rows(0)); }
};

TEST_F(DocumentUpdateTest, AConditionalDocumentWriteHoldsOnceAndMutationsMerge) {
  const std::string first = Document({{"_id", 1}, {"a", 1}});
  const std::string topic = Document({{"v.updateSeq", 2}, {"v.feeds", 1}});
  // With EQUAL the filter holds when there is no row, with NOT_EQUAL when there is one. The
  // condition status reads the other way round than in a binary update: 0 means that it held.
  const auto absent = filters::RowExists(fs::EQUAL);
  auto written = Write("k", first, topic, absent);
  EXPECT_EQ(written.conditionstatus(), 0);
  EXPECT_EQ(written.updatestatus(), 0);
  written = Write("k", first, topic, absent);
  EXPECT_NE(written.conditionstatus(), 0);
  EXPECT_EQ(written.updatestatus(), 0);
  EXPECT_EQ(Stored("k"), "1: _id=1 a=1 | 2: v.feeds=1 v.updateSeq=2");

  // Holds while the stored sequence has the given value. The first successful write raises it from
  // 2 to 3, so repeating the same condition must fail.
  const auto at = [](int64_t sequence) {
    return filters::Field(kOther, "v.updateSeq", fs::EQUAL, sequence);
  };
  const std::string next = Document({{"v.updateSeq", 3}});
  EXPECT_NE(Write("k", "", next, at(1), true).conditionstatus(), 0);
  EXPECT_EQ(Write("k", "", next, at(2), true).conditionstatus(), 0);
  EXPECT_EQ(Stored("k"), "1: _id=1 a=1 | 2: v.feeds=1 v.updateSeq=3");  // Merged into the document.
  EXPECT_NE(Write("k", "", next, at(2), true).conditionstatus(), 0);
  // The stored sequence is 3: the first filter fails, the second holds, and one is enough in this
  // list.
  EXPECT_EQ(Write("k", "", next,
                  filters::List(
                      false, {at(1), filters::Field(kOther, "v.updateSeq", fs::LESS_OR_EQUAL, 3)}),
                  true)
                .conditionstatus(),
            0);

  EXPECT_EQ(
      Write("k", Document({{"_id", 1}}), "", filters::RowExists(fs::NOT_EQUAL)).conditionstatus(),
      0);
  EXPECT_EQ(Stored("k"), "1: _id=1");  // A whole document replaces the row.
  // A delete without documents and without a condition, so it applies whatever is stored.
  EXPECT_EQ(Write("k", "", "", std::nullopt, false, true).conditionstatus(), 0);
  EXPECT_EQ(Stored("k"), "");
  EXPECT_EQ(Write("z", first, "", std::nullopt).updatestatus(), ERANGE);
}

TEST_F(DocumentUpdateTest, OneChecksumCoversTheDocumentAndItsCondition) {
  // Built by hand because Write would compute the right checksum itself.
  Update update;
  fs::CompressedRow* row = update.entry().add_compressedrows();
  const std::string document = Document({{"a", 1}});
  update.rows = "k" + document;
  update.condition = filters::RowExists(fs::EQUAL).SerializeAsString();
  fs::FamilyValueIndex* family = row->add_cfindex();
  family->set_cfid(kFamily);
  family->set_cflen(document.size());
  row->set_keylen(1);
  // The length already includes the condition, so the checksum is the only thing wrong in the
  // first attempt.
  row->set_rowlen(update.rows.size() + update.condition.size());
  row->set_crc(fs::XorCrc32::Compute(update.rows));  // Without the condition.
  EXPECT_EQ(Send(fs::JsonUpdateAndGetProc, update, Low()).updatestatus(), EINVAL);
  row->set_crc(fs::XorCrc32::Compute(update.rows + update.condition));
  // The condition asks for no row to exist, so this success also shows that the refused attempt
  // stored nothing.
  EXPECT_EQ(Send(fs::JsonUpdateAndGetProc, update, Low()).updatestatus(), 0);
  EXPECT_EQ(Stored("k"), "1: a=1");
}

}  // namespace
}  // namespace vorn::standin
