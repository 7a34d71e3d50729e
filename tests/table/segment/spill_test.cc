// Where a spill puts each value of a row, and which rows it refuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proto/dbserver.pb.h"
#include "support/status_matchers.h"
#include "table/segment/row_meta_info.h"
#include "table/segment/segment_fixture.h"
#include "table/segment/spill_key_family_data_iterator.h"
#include "table/segment/spill_reading.h"

namespace vorn::test {
namespace {

using fs::SpillKeyEntryDesc;

constexpr int32_t kMemory = 4;  // an in-memory family
constexpr int32_t kOther = 5;
constexpr int32_t kThird = 6;

struct Placed {
  int32_t familyId;
  bool isInline;
};

// Reads back where the values of a finished row went, in entry order. Only the descriptors matter
// here, so no room is passed for inline bytes or meta sections.
std::vector<Placed> Placement(const fs::SpillRow& row) {
  SpillKeyEntryDesc desc;
  EXPECT_TRUE(fs::ParseKeyEntry(2, row.entryView(), &desc, {}, false, {}));
  std::vector<Placed> placed;
  for (uint32_t i = 0; i < desc.count(); ++i) {
    placed.push_back({desc.values[i].familyId(), desc.values[i].isInline()});
  }
  return placed;
}

MATCHER_P2(IsPlaced, familyId, isInline, "") {
  return arg.familyId == familyId && arg.isInline == isInline;
}

class SpillTest : public testing::Test {
 protected:
  static FakeSchema Schema() {
    FakeSchema schema;
    schema.Add(kMemory, true).Add(kOther).Add(kThird);
    return schema;
  }

  // Declared before spill_, which is built with its address: members are made in this order and
  // destroyed in reverse, so the schema outlives the spill.
  FakeSchema schema_ = Schema();
  std::unique_ptr<fs::Spill> spill_ = MakeSpill({kMemory, kOther, kThird}, &schema_);
};

// Two limits decide the outcome: a value of an ordinary family is inlined only up to 32 bytes, and
// the inline values of a row share 160 bytes. Small ordinary values wait until the row is
// finished, so an in-memory value added later can still take the room. The entry keeps the order
// of adding, whichever place a value ends up in.
TEST_F(SpillTest, InMemoryValuesTakeInlineRoomBeforePendingSmallOnes) {
  using testing::ElementsAre;
  const struct {
    std::vector<std::pair<int32_t, std::string>> values;
    std::vector<Placed> expected;
  } cases[] = {
      // Pending, then inlined beside it; at the finish 150 + 20 no longer fit.
      {{{kOther, std::string(20, 'o')}, {kMemory, std::string(150, 'm')}},
       {{kOther, false}, {kMemory, true}}},
      // 150 + 0 + 20 > 160: straight to the family data.
      {{{kMemory, std::string(150, 'm')}, {kOther, std::string(20, 'o')}},
       {{kMemory, true}, {kOther, false}}},
      {{{kOther, std::string(33, 'o')}}, {{kOther, false}}},
      {{{kOther, std::string(32, 'o')}}, {{kOther, true}}},
      // 100 + 32 fits, 100 + 32 + 32 does not.
      {{{kMemory, std::string(100, 'm')},
        {kOther, std::string(32, 'o')},
        {kThird, std::string(32, 't')}},
       {{kMemory, true}, {kOther, true}, {kThird, false}}},
  };
  int row = 0;
  for (const auto& c : cases) {
    // All cases share one spill, so each needs its own, rising key. The increment happens here,
    // which makes the row number in the failure messages start at 1.
    AddRow(*spill_, RowKey(row++), c.values);
    const std::vector<Placed> placed = Placement(*spill_->lastRow());
    // Fatal on a mismatch, because the loop below indexes both vectors by the same i.
    ASSERT_EQ(placed.size(), c.expected.size()) << row;
    for (size_t i = 0; i < placed.size(); ++i) {
      EXPECT_EQ(placed[i].familyId, c.expected[i].familyId) << row << " " << i;
      EXPECT_EQ(placed[i].isInline, c.expected[i].isInline) << row << " " << i;
    }
  }
  EXPECT_EQ(spill_->nRows(), row);
}

// The 5000 bytes exceed the inline room and come from the family data, while the two short values
// sit in the entry. The iterator has to merge both sources back into the order of adding.
TEST_F(SpillTest, ValuesComeBackThroughTheIterator) {
  AddRow(*spill_, "k", {{kMemory, "in memory"}, {kOther, std::string(5000, 'o')}, {kThird, "t"}});
  // Starts far too small on purpose, so that the iterator has to grow it for the long value; the
  // last check sees that it did.
  std::string scratch(2, '\0');
  fs::SpillKeyFamilyDataIterator values(spill_.get(), spill_->firstRow(), &scratch);
  std::vector<std::pair<uint32_t, std::string>> seen;
  uint32_t family = 0;
  std::string_view value;
  for (;;) {
    ASSERT_OK_AND_ASSIGN(const bool more, values.GetNext(&family, &value));
    if (!more) break;
    // Copied at once, since the view may point into the scratch buffer that the next call reuses.
    seen.emplace_back(family, std::string(value));
  }
  EXPECT_THAT(seen, testing::ElementsAre(testing::Pair(kMemory, "in memory"),
                                         testing::Pair(kOther, std::string(5000, 'o')),
                                         testing::Pair(kThird, "t")));
  EXPECT_GE(scratch.size(), 5000u);
}

TEST_F(SpillTest, RowsWithoutValuesAreDropped) {
  // Driven by hand because AddRow expects FinishRow to return true. An empty value is accepted but
  // does not count as one, so the row is dropped and its key bytes are taken back.
  spill_->StartRow("empty");
  ASSERT_OK(spill_->AddData(kOther, "", nullptr));
  EXPECT_FALSE(spill_->FinishRow(nullptr));
  EXPECT_EQ(spill_->nRows(), 0);
  EXPECT_EQ(spill_->totalKeyBytes(), 0u);
  AddRow(*spill_, "full", {{kOther, "v"}});
  // The dropped row must leave no trace in the row list: the next one becomes the first.
  EXPECT_EQ(spill_->firstRow()->keyView(), "full");
  EXPECT_EQ(spill_->nRows(), 1);
}

TEST_F(SpillTest, RowsTheRecordCannotCarryAreRefusedWhole) {
  std::vector<int32_t> many(65, kOther);
  for (int i = 0; i < 65; ++i) many[i] = i + 100;
  EXPECT_THAT(spill_->CheckRow(many), StatusIs(EINVAL));
  // Family 99 is not one of the three the spill was made with.
  EXPECT_THAT(spill_->CheckRow(std::vector<int32_t>{kOther, 99}), StatusIs(EINVAL));
  // The repeat is not adjacent, so comparing neighbours alone would miss it.
  EXPECT_THAT(spill_->CheckRow(std::vector<int32_t>{kOther, kThird, kOther}), StatusIs(EINVAL));
  EXPECT_OK(spill_->CheckRow(std::vector<int32_t>{kOther, kThird}));

  spill_->StartRow("k");
  // At 100 bytes the value is over the 32-byte limit and goes straight to the family data, so the
  // totals below can be read while the row is still open.
  ASSERT_OK(spill_->AddData(kOther, std::string(100, 'a'), nullptr));
  EXPECT_THAT(spill_->AddData(kOther, std::string(100, 'b'), nullptr), StatusIs(EINVAL));
  EXPECT_THAT(spill_->AddData(99, "v", nullptr), StatusIs(EINVAL));
  EXPECT_EQ(spill_->totalDataBytes(), 100u) << "nothing of a refused value is added";
  EXPECT_EQ(spill_->FindFamilyWriter(kOther)->familyBytes, 100u);

  std::vector<int32_t> families(257);
  // The ids 1 to 257 are all different, so a repeat cannot be what gets this list refused; {1, 1}
  // below covers that.
  for (int i = 0; i < 257; ++i) families[i] = i + 1;
  EXPECT_THAT(fs::Spill::Create(families, &schema_, true, nullptr, false), StatusIs(EINVAL));
  EXPECT_THAT(fs::Spill::Create(std::vector<int32_t>{1, 1}, &schema_, true, nullptr, false),
              StatusIs(EINVAL));
}

// In this format the entry is a serialized message, with the inline bytes in a field of their own.
// The 40-byte value is over the inline limit, so the message records only its length. The iterator
// does not read this format and reports an error instead of values.
TEST_F(SpillTest, FormatZeroEntriesAreMessages) {
  auto spill = MakeSpill({kMemory, kOther}, &schema_, /*fmtVersion2=*/false);
  AddRow(*spill, "k", {{kMemory, "mm"}, {kOther, std::string(40, 'o')}});
  fs::SpillKeyEntry message;
  ASSERT_TRUE(message.ParseFromArray(spill->firstRow()->entry,
                                     static_cast<int>(spill->firstRow()->entryLength)));
  ASSERT_EQ(message.familyvalues_size(), 2);
  EXPECT_TRUE(message.familyvalues(0).isinline());
  EXPECT_EQ(message.inlinevalue(), "mm");
  EXPECT_EQ(message.familyvalues(1).valuelength(), 40u);
  EXPECT_FALSE(message.familyvalues(1).isinline());
  std::string scratch;
  fs::SpillKeyFamilyDataIterator values(spill.get(), spill->firstRow(), &scratch);
  uint32_t family;
  std::string_view value;
  EXPECT_THAT(values.GetNext(&family, &value), StatusIs(EINVAL));
}

// isInMemory takes the position of a family in the spill, not its id, and keeps 64 bits for all
// positions. Position 70 shares a bit with 70 - 64 = 6, so 6 reads as in memory although its
// schema entry is not. Position 31 must set its own bit alone; a signed 32-bit shift would spread
// into 32 to 63.
TEST_F(SpillTest, InMemoryBitsRepeatEverySixtyFourFamilies) {
  FakeSchema schema;
  std::vector<int32_t> families;
  for (int i = 0; i < 71; ++i) {
    families.push_back(i + 1);
    schema.Add(i + 1, i == 31 || i == 70);
  }
  auto spill = MakeSpill(families, &schema);
  for (int i = 0; i < 71; ++i) {
    EXPECT_EQ(spill->isInMemory(i), i == 31 || i == 70 || i == 6) << i;
  }
}

TEST_F(SpillTest, JsonValuesCarryRowTimesRelativeToTheSegment) {
  auto spill = MakeSpill({kOther, kThird}, &schema_, true, /*rowMeta=*/true);
  AddRow(*spill, "a", {{kOther, std::string(10, 'o')}, {kThird, std::string(40, 't')}});
  ASSERT_TRUE(spill->hasRowMeta());
  SpillKeyEntryDesc desc;
  char inlineArea[160];
  char sections[512];
  ASSERT_TRUE(
      fs::ParseKeyEntry(2, spill->firstRow()->entryView(), &desc, inlineArea, true, sections));
  // Value 0 is inline and value 1, at 40 bytes, is in the family data; both must carry a meta
  // section. The spill's create time is the point that the stored times are relative to.
  for (int value = 0; value < 2; ++value) {
    fs::RowMetaInfo info;
    ASSERT_TRUE(fs::RowMetaInfoRead(desc, sections, value,
                                    static_cast<uint64_t>(spill->createTimeMs()), &info));
    EXPECT_EQ(info.rih().baserowtime().time(), 0u) << "a value without a header";
    EXPECT_TRUE(info.rih().rootinfo().has_createtime());
  }
  // Index 2 is past the two values, so the read must fail before it touches the null result.
  EXPECT_FALSE(fs::RowMetaInfoRead(desc, sections, 2, 0, nullptr));

  // The global switch wins over the rowMeta argument, which is still true here.
  fs::dbRowMetaInfoEnabled = false;
  auto without = MakeSpill({kOther}, &schema_, true, true);
  AddRow(*without, "a", {{kOther, "v"}});
  EXPECT_FALSE(without->hasRowMeta());
  // The switch is shared by the whole process, so it is set back for the tests that follow.
  fs::dbRowMetaInfoEnabled = true;
}

TEST(RowMetaInfo, TimesAreStoredAsDistancesAndRestoredExactly) {
  // Every time in a header gets the same uniq as its base, so a time left out of the stored form
  // can be rebuilt from the base alone.
  auto header = [](uint64_t base, uint32_t baseUniq, uint64_t create, uint64_t update,
                   uint64_t remove) {
    fs::RowIndexHeader made;
    made.mutable_baserowtime()->set_time(base);
    made.mutable_baserowtime()->set_uniq(baseUniq);
    auto set = [&](fs::RowTime* time, uint64_t value) {
      time->set_time(value);
      time->set_uniq(baseUniq);
    };
    set(made.mutable_rootinfo()->mutable_createtime(), create);
    set(made.mutable_rootinfo()->mutable_updatetime(), update);
    set(made.mutable_rootinfo()->mutable_deletetime(), remove);
    made.mutable_rootinfo()->set_hasdeletes(true);
    return made;
  };
  constexpr uint64_t kSegment = 1'700'000'000'000;
  const fs::RowIndexHeader cases[] = {
      header(kSegment - 50, 3, kSegment - 50, kSegment - 50, kSegment - 50),  // all the base
      header(kSegment - 50, 0, kSegment - 80, kSegment - 50, 0),
      header(kSegment + 99, 7, kSegment + 10, kSegment + 99, kSegment + 1),  // later than it
  };
  for (const fs::RowIndexHeader& original : cases) {
    fs::RowIndexHeader stored;
    fs::CompactRowIndexHeader(original, kSegment, &stored);
    // The loop variable refers into the array, so comparing addresses picks out the first case.
    // There all three times equal the base, which leaves nothing to store in the root info.
    EXPECT_EQ(stored.has_rootinfo(), &original != &cases[0]);
    EXPECT_FALSE(stored.rootinfo().has_hasdeletes());
    if (stored.has_rootinfo()) {
      EXPECT_FALSE(stored.rootinfo().has_updatetime()) << "equal to the base";
    }
    EXPECT_EQ(stored.baserowtime().has_uniq(), original.baserowtime().uniq() != 0);
    fs::RowIndexHeader restored;
    // Needs the same segment time as the compaction, as the distances mean nothing without it.
    fs::ExpandRowIndexHeader(stored, kSegment, &restored);
    EXPECT_EQ(restored.baserowtime().time(), original.baserowtime().time());
    EXPECT_EQ(restored.rootinfo().createtime().time(), original.rootinfo().createtime().time());
    // The update time equals the base in each case and was never stored, so this value comes from
    // the base.
    EXPECT_EQ(restored.rootinfo().updatetime().time(), original.rootinfo().updatetime().time());
    EXPECT_EQ(restored.rootinfo().deletetime().time(), original.rootinfo().deletetime().time());
    EXPECT_EQ(restored.rootinfo().deletetime().uniq(), original.rootinfo().deletetime().uniq());
    // The header sets this flag to true, so its absence shows that the round trip keeps times and
    // drops the flag.
    EXPECT_FALSE(restored.rootinfo().has_hasdeletes());
  }
}

}  // namespace
}  // namespace vorn::test
