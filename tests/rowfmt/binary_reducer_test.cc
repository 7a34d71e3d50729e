/*
 * Runs the reducer that merges cell streams of a row into one, and checks the delete list on its
 * own. Rows are written as short text: Stream turns them into bytes, InputsOf wraps those as
 * inputs, and Merge reduces them into a string. Expected rows mostly pass through Stream as well,
 * so results are compared byte for byte; Stream writes 8-byte times, so time-mode results are
 * given in hex instead. Inputs without entry times rank by position, the first being the newest.
 */
#include "rowfmt/reduce/binary_reducer.h"

#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "rowfmt/cell/parsed_row.h"
#include "rowfmt/cell/rowcol_parser.h"
#include "rowfmt/document_fixture.h"
#include "rowfmt/reduce/delete_list.h"
#include "support/test_clock.h"

namespace vorn::test {
namespace {

using namespace fs;

// Rows are written here as "-20 q: 30=a -25 x10 r: 5=b": a row delete at 20, then column q with a
// value at 30, a delete at 25 and an exact delete at 10, then column r.
std::string Stream(std::string_view row) {
  std::string bytes;
  ByteWriter writer(AppendBytes(&bytes));
  const std::vector<std::string_view> words = Tokenize(row);
  bool has_columns = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word.ends_with(':')) {
      // The marker goes before the first column alone and ends the row's own deletes; a row of
      // deletes has none, and an empty row gives no bytes.
      if (!std::exchange(has_columns, true)) WriteCellTag(writer, CellKind::kRowMarker, true);
      WriteColumnHeader(writer, word.substr(0, word.size() - 1));
      continue;
    }
    const auto value = SplitOnce(word, '=');
    const CellKind kind = word[0] == '-' ? CellKind::kDelete : CellKind::kDeleteExact;
    // The flag closes a group. A row delete with a column behind it stays unflagged, since the row
    // marker closes that group: in "-20 q: 30=a" just the marker and 30=a are flagged.
    const bool last = i + 1 == words.size() || (has_columns && words[i + 1].ends_with(':'));
    WriteCellTag(writer, value ? CellKind::kShortBinary : kind, last);
    writer.WriteNumber(Atoi(value ? word : word.substr(1)), sizeof(int64_t));
    if (!value) continue;
    writer.WriteNumber(value->second.size(), 1);
    writer.Write(value->second);
  }
  return bytes;
}

// The bytes must outlive the inputs.
std::vector<ReducerInput> InputsOf(const std::vector<std::string>& streams) {
  std::vector<ReducerInput> inputs;
  for (const std::string& stream : streams) {
    inputs.push_back({stream});
  }
  return inputs;
}

int Merge(const BinaryReduceOptions& options, std::span<const ReducerInput> inputs,
          std::string* out, RowMeta* meta = nullptr) {
  out->clear();
  return BinaryRowColReducerV2(options).Reduce(inputs, meta, AppendBytes(out));
}

TEST(BinaryReducerTest, MergesVersionsAndDeletes) {
  struct Case {
    const char* name;
    BinaryReduceOptions options;
    std::vector<const char*> inputs;
    const char* merged;
  };
  const char* const three = "q: 30=a 20=b 10=c";
  // Returns true for what is to go; the filter_value test shows that the option's value reaches
  // the filter.
  const auto drop_b = [](const CellVersionView& version) {
    return version.qualifier == "q" && version.value == "b" && version.filter_value == 7;
  };
  // A min_cell_time of 25 keeps 30 while a max_cell_time of 30 drops it, so the upper bound is
  // exclusive. With 25 as the oldest time 20=b is too old, yet min_versions = 2 keeps it. A delete
  // counts from where it stands: -30 behind 40=d removes nothing. In the kept column deletes, -10
  // makes x8 needless and the row's -5 does the same to r's -4, while x30 stays and removes 30=a.
  const Case cases[] = {
      {"interleaves",
       {},
       {"a: 5=x q: 20=b", "q: 30=a 10=c z: 1=y"},
       "a: 5=x q: 30=a 20=b 10=c z: 1=y"},
      {"first copy wins", {}, {"q: 5=a", "q: 5=z 4=b"}, "q: 5=a 4=b"},
      {"max versions", {.max_versions = 1}, {three}, "q: 30=a"},
      {"min versions", {.oldest_kept_time = 25, .min_versions = 2}, {three}, "q: 30=a 20=b"},
      {"expiry", {.oldest_kept_time = 31}, {three}, ""},
      {"min cell time", {.min_cell_time = 25, .max_versions = 2}, {three}, "q: 30=a"},
      {"max cell time", {.max_cell_time = 30, .max_versions = 1}, {three}, "q: 20=b"},
      {"filter", {.max_versions = 2, .filter = drop_b, .filter_value = 7}, {three}, "q: 30=a 10=c"},
      {"columns",
       {.columns = {"a", "c", "d"}},
       {"b: 1=x 0=x c: 2=y", "d: 3=z e: 4=w"},
       "c: 2=y d: 3=z"},
      {"row delete", {}, {"-20", three}, "q: 30=a"},
      {"older row delete", {}, {three, "-20"}, three},
      {"column deletes", {}, {"q: -10 x30", three, "r: 9=d"}, "q: 20=b r: 9=d"},
      {"late delete", {}, {"q: 40=d -30", three}, "q: 40=d 30=a 20=b 10=c"},
      {"kept row delete", {.keep_deletes = true}, {"-20", "-15 q: 30=a 10=c"}, "-20 q: 30=a"},
      {"kept lone delete", {.keep_deletes = true}, {"-30", three}, "-30"},
      {"kept column deletes",
       {.keep_deletes = true},
       {"-5 q: -10 x30 x8 r: -4", three},
       "-5 q: -10 x30 20=b"},
      {"expired delete", {.oldest_kept_time = 20, .keep_deletes = true}, {"-20", three}, "q: 30=a"},
      {"purged delete", {.keep_deletes = true, .delete_purge_time = 1}, {"-20", three}, "q: 30=a"},
  };
  for (const Case& test : cases) {
    std::vector<std::string> streams;
    std::ranges::transform(test.inputs, std::back_inserter(streams), Stream);
    std::string merged;
    ASSERT_EQ(Merge(test.options, InputsOf(streams), &merged), 0) << test.name;
    EXPECT_EQ(Hex(merged), Hex(Stream(test.merged))) << test.name;
  }
}

TEST(BinaryReducerTest, EntryTimesOverrideTheInputOrderAndSurviveInTimeMode) {
  const std::string value = Stream("q: 990=a 980=b");
  const std::string deletion = Stream("-985 q: 990=c");
  // Equal entry times are ranked by uniq, so the second input is the newer one: its 990=c replaces
  // 990=a and its row delete at 985 removes 980=b.
  const ReducerInput inputs[] = {{value, {.entry_time = 1000, .uniq = 1, .is_set = true}},
                                 {deletion, {.entry_time = 1000, .uniq = 2, .is_set = true}}};
  CellTimeRange range;
  TimeAndUniq latest;
  RowMeta meta;
  std::string merged;
  ASSERT_EQ(Merge({.keep_deletes = true,
                   .time_mode = true,
                   .time_range = &range,
                   .max_entry_time = &latest},
                  inputs, &merged, &meta),
            0);
  // After the base, 1000 as E8 03, cell times are distances back from it: 0F 00 is 985 and 0A 00
  // is 990. The 02 behind each is the uniq.
  EXPECT_EQ(Hex(merged),
            "16 E8 03 00 00 00 00 00 00 01 15 0F 00 02 84 01 00 71 90 15 0A 00 02 01 63");
  EXPECT_TRUE(meta.compact_times && meta.has_delete);
  EXPECT_EQ(std::pair(range.lowest, range.highest), std::pair(int64_t{985}, int64_t{990}));
  EXPECT_TRUE(latest == (TimeAndUniq{1000, 2}));

  // This input is given no entry time of its own, so the times must come from the stream.
  std::string again;
  ASSERT_EQ(Merge({.keep_deletes = true, .time_mode = true}, InputsOf({merged}), &again), 0);
  EXPECT_EQ(Hex(again), Hex(merged));
}

TEST(BinaryReducerTest, TimeModeFallsBackOnTheCurrentSecond) {
  TestClock clock;
  clock.SetWall(WallTime(Millis(1999)));
  std::string merged;
  ASSERT_EQ(Merge({.time_mode = true}, InputsOf({Stream("q: 1000=a")}), &merged), 0);
  // 1999 ms is cut down to the second, 1000, which becomes the base; the value's time is then a
  // distance of 0.
  EXPECT_EQ(Hex(merged), "16 E8 03 00 00 00 00 00 00 84 01 00 71 90 04 00 00 01 61");
}

TEST(BinaryReducerTest, DamagedInputFailsOrGivesAValidStream) {
  const std::string plain = Stream("-3 a: -4 x9 30=abc 20=d 10=e b: 7=f c: 8=gh");
  std::string compact;
  const BinaryReduceOptions options = {.keep_deletes = true, .time_mode = true};
  ASSERT_EQ(Merge(options, InputsOf({plain}), &compact), 0);

  std::string merged;
  EXPECT_EQ(Merge({}, InputsOf({Stream("5=a")}), &merged), -1) << "a value outside any column";
  EXPECT_EQ(Merge({}, InputsOf({plain, plain.substr(0, plain.size() - 1)}), &merged), -1);

  std::mt19937 random(1);
  for (int round = 0; round < 5000; ++round) {
    const std::string damaged = Mutate(round % 2 ? plain : compact, random);
    ParsedRow row;
    row.Clear(damaged.data());
    if (RowColDecoder(RowColToParsedRow).Decode(damaged, &row) == 0) {
      for (const ParsedRow::Value& value : row.values) {
        ASSERT_LE(value.offset + value.length, std::ssize(damaged));
      }
    }

    // The reducer may refuse the damaged input, but what it does give must parse to its end.
    if (Merge(options, InputsOf({damaged, plain}), &merged) != 0 || merged.empty()) continue;
    RowColParseCtx ctx{.reader = ByteReader(merged)};
    while (ctx.state != RowColParseCtx::State::kEnd) {
      ASSERT_EQ(RowColParseNext(ctx), 0) << Hex(damaged);
    }
  }
}

constexpr auto kAll = RowColDeleteList::DeleteTypeAll;
constexpr auto kExact = RowColDeleteList::DeleteTypeExact;

TEST(DeleteListTest, DeletesOnlyWhatWasWrittenBefore) {
  RowColDeleteList list;
  list.Add({100, 5, 3}, kAll);
  list.Add({100, 10, 3}, kExact);
  // At equal entry times a value with a lower uniq was written before the delete and goes; one
  // with an equal uniq stays. A delete with the very same time is subsumed, though.
  EXPECT_TRUE(list.Matches({100, 5, 2}));
  EXPECT_FALSE(list.Matches({100, 5, 3}));
  EXPECT_TRUE(list.SubsumesDelete({100, 5, 3}, kAll));
  // An exact delete cannot stand for one that also covers older times.
  EXPECT_FALSE(list.SubsumesDelete({100, 10, 3}, kAll));
  for (const int64_t cell_time : {9, 10, 11}) {
    EXPECT_EQ(list.Matches({99, cell_time}), cell_time == 10);
  }
}

TEST(DeleteListTest, FoldKeepsWhatStillMatters) {
  RowColDeleteList list;
  for (const RowColTime& time : {RowColTime{300, 5}, {100, 9}, {50, 7}, {100, 9}}) {
    list.Add(time, kAll);
  }
  list.Add({60, 8}, kExact);
  // The second {100, 9} is not stored again. {50, 7} and the exact {60, 8} are covered by {100,
  // 9}, which is later in both times, so the list is valid but not folded.
  EXPECT_EQ(list.entries(kAll).size(), 3);
  EXPECT_EQ(list.ValidateList(), "");
  EXPECT_EQ(list.ValidateFoldedList(), "!tmpList.SubsumesDelete(ts, DeleteTypeExact)");

  RowColDeleteList expected;
  expected.Append({100, 9}, kAll);
  // {300, 5} was written later but reaches less far; it stays with keep_all and goes without it.
  EXPECT_TRUE(list.Fold(nullptr, {}).Equals(expected));
  expected.Append({300, 5}, kAll);
  EXPECT_TRUE(list.Fold(nullptr, {.keep_all = true}).Equals(expected));
  EXPECT_FALSE(list.Fold(nullptr, {.min_entry_time = 100, .keep_all = true}).Equals(expected));
  EXPECT_TRUE(list.Fold(&expected, {.keep_all = true}).Equals({}));

  expected.Append({300, 5}, kAll);
  // Append takes the repeated entry as it comes, which breaks the strict order that ValidateList
  // checks.
  EXPECT_EQ(expected.ValidateList(), "cmp < 0");
}

}  // namespace
}  // namespace vorn::test
