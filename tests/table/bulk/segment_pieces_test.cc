// The loader's small pieces: the bounds of incremental segments and the families' time ranges.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "table/bulk/bulk_load_row.h"
#include "table/bulk/family_info_builder.h"
#include "table/bulk/partition_bound.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;

TabletEntry Tablet(std::string start, std::string end, std::vector<std::string> partitions) {
  TabletEntry entry;
  entry.start = std::move(start);
  entry.end = std::move(end);
  entry.has_partitions = true;
  entry.partitions = std::move(partitions);
  return entry;
}

TEST(GetPartnMax, EachKeyGetsTheEndOfItsPartitionWhereverTheLastSearchEnded) {
  const TabletEntry entry = Tablet("b", "z", {"d", "g", "k"});
  struct Case {
    std::string key;
    size_t last;
    std::string end;
    size_t remembered;
  };
  const Case cases[] = {
      {"b", 0, "d", 0},     {"c", 2, "d", 0},  // searched downwards
      {"d", 0, "g", 1},                        // a split key begins the next partition
      {"f", 2, "g", 1},     {"j", 0, "k", 2},     {"k", 0, "z", 2},  // beyond the last: the end
      {"q", 1, "z", 2},     {"a", 2, "b", 0},                        // below the tablet: its start
      {"d\x01", 0, "g", 1}, {"c\xff", 1, "d", 0},
  };
  for (const Case& c : cases) {
    size_t last = c.last;
    EXPECT_EQ(getPartnMax(entry, c.key, &last), c.end) << c.key;
    EXPECT_EQ(last, c.remembered) << c.key;
  }
}

TEST(GetPartnMax, AnOpenLastPartitionEndsWithItsTablet) {
  // A tablet before others whose last partition has no split key must not take their keys.
  const TabletEntry middle = Tablet("b", "m", {"f", ""});
  size_t last = 0;
  EXPECT_EQ(getPartnMax(middle, "g", &last), "m");
  EXPECT_EQ(last, 1u);
  EXPECT_EQ(getPartnMax(middle, "h", &last), "m");
  EXPECT_EQ(getPartnMax(middle, "c", &last), "f");
  EXPECT_EQ(last, 0u);

  const TabletEntry whole = Tablet("", "", {""});
  last = 0;
  EXPECT_EQ(getPartnMax(whole, "anything", &last), "");
}

TEST(FamilyInfoBuilder, RangesWidenOnlyByTimestampedCells) {
  const int32_t ids[] = {3, 1, 7, 2, 9};
  FamilyInfoBuilder info(ids);
  EXPECT_TRUE(info.Widen(7, 9, 9));
  EXPECT_TRUE(info.Widen(7, 5, 5));
  EXPECT_TRUE(info.Widen(7, INT64_MAX, INT64_MIN));  // a cell of the latest time
  EXPECT_TRUE(info.Widen(1, INT64_MAX, INT64_MIN));
  EXPECT_FALSE(info.Widen(4, 1, 1));  // not a family of the table

  int64_t least = 0, most = 0;
  ASSERT_TRUE(info.FindTimeRange(7, &least, &most));
  EXPECT_EQ(least, 5);
  EXPECT_EQ(most, 9);
  ASSERT_TRUE(info.FindTimeRange(1, &least, &most));
  EXPECT_GT(least, most) << "a family without timestamps keeps an empty range";
  EXPECT_FALSE(info.FindTimeRange(4, &least, &most));

  FamilyInfoBuilder other(ids);
  other.Widen(2, 100, 200);
  other.Widen(7, 1, 3);
  info.Widen(other);
  EXPECT_THAT(
      info.entries(),
      ElementsAre(FieldsAre(3, INT64_MAX, INT64_MIN), FieldsAre(1, INT64_MAX, INT64_MIN),
                  FieldsAre(7, 1, 9), FieldsAre(2, 100, 200), FieldsAre(9, INT64_MAX, INT64_MIN)));
}

TEST(BulkLoadRow, FamiliesStartEmptyWithAnEmptyTimeRange) {
  const BulkLoadRow row;
  EXPECT_EQ(row.familyCount, 0);
  for (const BulkLoadRow::Family& family : row.families) {
    EXPECT_EQ(family.minTimestamp, INT64_MAX);
    EXPECT_EQ(family.maxTimestamp, INT64_MIN);
    EXPECT_EQ(family.length, 0u);
  }
}

}  // namespace
}  // namespace vorn::fs
