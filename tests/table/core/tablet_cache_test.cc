#include "table/core/tablet_cache.h"

#include <gmock/gmock.h>

#include "client/process_settings.h"

namespace vorn::fs {
namespace {

TabletEntry Tablet(std::string start, std::string end, uint32_t inode = 1) {
  return {.start = std::move(start), .end = std::move(end), .fid = {7, inode, 1}};
}

// The cached tablet that holds `key`, by its inode number; 0 for none.
uint32_t Holder(TabletCache& cache, std::string_view key) {
  const auto found = cache.Find(key);
  return found == nullptr ? 0 : found->fid.cinum;
}

TEST(TabletCache, AKeyLiesInTheTabletWhoseHalfOpenRangeHoldsIt) {
  TabletCache cache("t");
  cache.AddTabletEntry(Tablet("", "m", 1));
  cache.AddTabletEntry(Tablet("m", "", 2));
  for (const auto& [key, holder] : std::vector<std::pair<std::string, uint32_t>>{
           {"", 1}, {"a", 1}, {"l\xff", 1}, {"m", 2}, {"z", 2}, {std::string("\0", 1), 1}}) {
    EXPECT_EQ(Holder(cache, key), holder) << key;
  }
  EXPECT_EQ(cache.size(), 2u);
}

TEST(TabletCache, ANewRangeReplacesWhatItOverlapsButTheSameTabletStays) {
  TabletCache cache("t");
  cache.AddTabletEntry(Tablet("", "g", 1));
  cache.AddTabletEntry(Tablet("g", "n", 2));
  cache.AddTabletEntry(Tablet("n", "t", 3));
  cache.AddTabletEntry(Tablet("t", "", 4));

  cache.AddTabletEntry(Tablet("g", "t", 5));  // After a merge.
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(Holder(cache, "h"), 5u);
  EXPECT_EQ(Holder(cache, "s"), 5u);

  const auto kept = cache.Find("h");
  cache.AddTabletEntry(Tablet("g", "t", 5));
  EXPECT_EQ(cache.Find("h"), kept);

  TabletEntry with_partitions = Tablet("g", "t", 5);
  with_partitions.has_partitions = true;
  with_partitions.partitions = {"k"};
  cache.AddTabletEntry(with_partitions);
  EXPECT_TRUE(cache.Find("h")->has_partitions);
  cache.AddTabletEntry(Tablet("g", "t", 5));
  EXPECT_TRUE(cache.Find("h")->has_partitions);
}

TEST(TabletCache, ARangeOfNoKeysIsNotCachedAndDisplacesNothing) {
  TabletCache cache("t");
  cache.AddTabletEntry(Tablet("m", "z", 1));
  cache.AddTabletEntry(Tablet("m", "m", 2));
  cache.AddTabletEntry(Tablet("m", "c", 3));
  EXPECT_EQ(Holder(cache, "p"), 1u);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(TabletCache::TotalEntries(), 1u);  // Every entry of the list is in its table's map.
  cache.Clear();
  EXPECT_EQ(TabletCache::TotalEntries(), 0u);
}

TEST(TabletCache, OnlyTheExactTabletIsInvalidated) {
  TabletCache cache("t");
  cache.AddTabletEntry(Tablet("a", "c", 1));
  cache.Invalidate(Tablet("a", "d", 1));
  cache.Invalidate(Tablet("a", "c", 2));
  EXPECT_EQ(Holder(cache, "b"), 1u);
  cache.Invalidate(Tablet("a", "c", 1));
  EXPECT_EQ(Holder(cache, "b"), 0u);
  EXPECT_EQ(TabletCache::TotalEntries(), 0u);
}

TEST(TabletCache, TheLeastRecentlyUsedTabletOfAnyTableMakesRoom) {
  MutableSettings().tables.tablet_lru_limit = 520;
  TabletCache first("a"), second("b");
  first.AddTabletEntry(Tablet("", "k0000", 1));
  for (uint32_t i = 0; i < 600; ++i) {
    char start[16], end[16];
    snprintf(start, sizeof start, "k%04u", i);
    snprintf(end, sizeof end, "k%04u", i + 1);
    second.AddTabletEntry(Tablet(start, end, i + 10));
    first.Find("");  // Kept in use.
  }
  EXPECT_EQ(TabletCache::TotalEntries(), 519u);
  EXPECT_EQ(Holder(first, "a"), 1u);
  EXPECT_EQ(Holder(second, "k0599"), 609u);
  EXPECT_EQ(Holder(second, "k0000"), 0u);

  second.Clear();
  EXPECT_EQ(TabletCache::TotalEntries(), 1u);
}

}  // namespace
}  // namespace vorn::fs
