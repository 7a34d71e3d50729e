/*
 * Checks that TabletCache finds the tablet whose key range holds a key, replaces ranges that a new
 * one overlaps, and drops entries on request or when room runs out. Each cache maps the ranges of
 * one table, but all caches of the process share one limit and one order of use: a lookup makes an
 * entry the most recent, and an insertion at the limit drops the oldest, whichever table it
 * belongs to. Tests therefore compare TotalEntries() with size(). The exact totals need a
 * destroyed cache to take its entries with it.
 */
#include "table/core/tablet_cache.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "client/process_settings.h"

namespace vorn::fs {
namespace {

// An empty start or end leaves that side of the range open. The container is 7 throughout, so two
// tablets' fids differ only by inode number.
TabletEntry Tablet(std::string start, std::string end, uint32_t inode = 1) {
  return {.start = std::move(start), .end = std::move(end), .fid = {7, inode, 1}};
}

std::string Key(uint32_t i) {
  char key[16];
  // The leading zeros make byte order agree with number order, as in k0009 before k0010; without
  // them k10 would sort before k9.
  snprintf(key, sizeof key, "k%04u", i);
  return key;
}

// The tablet [k<i>, k<i+1>) with the inode number i + 1.
TabletEntry Numbered(uint32_t i) { return Tablet(Key(i), Key(i + 1), i + 1); }

// The cached tablet that holds `key`, by its inode number; 0 for none.
uint32_t Holder(TabletCache& cache, std::string_view key) {
  // This is a lookup like any other and makes the entry the most recently used, which matters to
  // the tests that count on the order of eviction.
  const auto found = cache.Find(key);
  // Since 0 means no tablet, the tablets in these tests are numbered from 1.
  return found == nullptr ? 0 : found->fid.cinum;
}

TEST(TabletCache, AKeyLiesInTheTabletWhoseHalfOpenRangeHoldsIt) {
  TabletCache cache("t");
  cache.AddTabletEntry(Tablet("", "m", 1));
  cache.AddTabletEntry(Tablet("m", "", 2));
  // The start of a range belongs to it and the end does not, so "m" goes to the second tablet. The
  // last key is built with its length, because a plain literal would stop at the zero byte and
  // give an empty key.
  for (const auto& [key, holder] : std::vector<std::pair<std::string, uint32_t>>{
           {"", 1}, {"a", 1}, {"l\xff", 1}, {"m", 2}, {"z", 2}, {std::string("\0", 1), 1}}) {
    EXPECT_EQ(Holder(cache, key), holder) << key;
  }
  EXPECT_EQ(cache.size(), 2u);
}

TEST(TabletCache, KeysThatShareTheirFirstEightBytesAreComparedWhole) {
  using namespace std::string_literals;
  TabletCache cache("t");
  cache.AddTabletEntry(Tablet("", "rowkey-0005", 1));
  // This range holds a single key, "rowkey-0005": adding a zero byte gives the very next key in
  // byte order. The s suffix keeps that byte in the string.
  cache.AddTabletEntry(Tablet("rowkey-0005", "rowkey-0005\0"s, 2));
  cache.AddTabletEntry(Tablet("rowkey-0005\0"s, "rowkey-01", 3));
  // The byte 0xff sorts after "-" only when bytes are compared as unsigned; as signed values the
  // end of this range would come before its start.
  cache.AddTabletEntry(Tablet("rowkey-01", "rowkey\xff", 4));
  cache.AddTabletEntry(Tablet("rowkey\xff", "", 5));
  for (const auto& [key, holder] :
       std::vector<std::pair<std::string, uint32_t>>{{"rowkey-", 1},
                                                     {"rowkey-0004\xff", 1},
                                                     {"rowkey-0005", 2},
                                                     {"rowkey-0005\0"s, 3},
                                                     {"rowkey-00050", 3},
                                                     {"rowkey-0", 1},
                                                     {"rowkey-01", 4},
                                                     {"rowkey-1", 4},
                                                     {"rowkey\xff", 5},
                                                     {"rowkez", 5}}) {
    EXPECT_EQ(Holder(cache, key), holder) << key;
  }
  cache.Invalidate(Tablet("rowkey-0005\0"s, "rowkey-01", 3));
  // The key now falls in a gap. The nearest start below it is "rowkey-0005", but that tablet ends
  // before the key, so the answer is none and not a neighbour.
  EXPECT_EQ(Holder(cache, "rowkey-00050"), 0u);
  EXPECT_EQ(cache.size(), 4u);
}

TEST(TabletCache, ANewRangeReplacesWhatItOverlapsButTheSameTabletStays) {
  TabletCache cache("t");
  cache.AddTabletEntry(Tablet("", "g", 1));
  cache.AddTabletEntry(Tablet("g", "n", 2));
  cache.AddTabletEntry(Tablet("n", "t", 3));
  cache.AddTabletEntry(Tablet("t", "", 4));

  // The new range covers both g-n and n-t, so two entries go and one comes: 4 - 2 + 1 = 3.
  cache.AddTabletEntry(Tablet("g", "t", 5));  // After a merge.
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(Holder(cache, "h"), 5u);
  EXPECT_EQ(Holder(cache, "s"), 5u);

  const auto kept = cache.Find("h");
  cache.AddTabletEntry(Tablet("g", "t", 5));
  // The same range and fid again leave the old entry in place, so the pointer stays equal.
  EXPECT_EQ(cache.Find("h"), kept);

  TabletEntry with_partitions = Tablet("g", "t", 5);
  with_partitions.has_partitions = true;
  with_partitions.partitions = {"k"};
  // Partitions are the exception to that: an entry that brings them is taken up, while the one
  // without them added next doesn't remove them.
  cache.AddTabletEntry(with_partitions);
  EXPECT_TRUE(cache.Find("h")->has_partitions);
  cache.AddTabletEntry(Tablet("g", "t", 5));
  EXPECT_TRUE(cache.Find("h")->has_partitions);
}

TEST(TabletCache, ARangeOfNoKeysIsNotCachedAndDisplacesNothing) {
  TabletCache cache("t");
  cache.AddTabletEntry(Tablet("m", "z", 1));
  // This range is empty, and the next one ends before it starts. Neither may push out m-z, which
  // still has to answer for "p".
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
  // Each of these two differs from the cached tablet in one point, the end key and then the fid,
  // and neither removes it.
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
    // Without this lookup the entry of the first table would be the oldest and the first to go.
    first.Find("");  // Kept in use.
  }
  // An insertion makes room before the total can reach 520, so it settles at 519: the one entry of
  // the first table and 518 of the second's 600, which means k0000 to k0081 are gone.
  EXPECT_EQ(TabletCache::TotalEntries(), 519u);
  EXPECT_EQ(Holder(first, "a"), 1u);
  EXPECT_EQ(Holder(second, "k0599"), 609u);
  EXPECT_EQ(Holder(second, "k0000"), 0u);

  second.Clear();
  EXPECT_EQ(TabletCache::TotalEntries(), 1u);
}

TEST(TabletCache, EachInsertionAtTheLimitEvictsTheEntryUsedLongestAgo) {
  MutableSettings().tables.tablet_lru_limit = 520;
  TabletCache cache("t");
  constexpr uint32_t kKept = 519;  // One below the limit: nothing is evicted yet.
  for (uint32_t i = 0; i < kKept; ++i) cache.AddTabletEntry(Numbered(i));
  std::vector<uint32_t> order(kKept);
  for (uint32_t i = 0; i < kKept; ++i) order[i] = i;
  std::ranges::shuffle(order, std::mt19937(3));
  // Looking the keys up in shuffled order makes the order of use differ from the order of
  // insertion, so evicting by age of insertion would fail the checks below.
  for (const uint32_t i : order) ASSERT_EQ(Holder(cache, Key(i)), i + 1);
  cache.AddTabletEntry(Numbered(order[5]));  // The same tablet again is a use, not an insertion.

  TabletCache other("u");
  for (uint32_t n = 0; n < 10; ++n) other.AddTabletEntry(Tablet(Key(n), Key(n + 1), 900 + n));
  EXPECT_EQ(TabletCache::TotalEntries(), kKept);
  EXPECT_EQ(other.size(), 10u);
  for (uint32_t n = 0; n < 12; ++n) {
    // Ten insertions evict ten entries, the ones used longest ago: order[0] to order[4] and
    // order[6] to order[10]. order[5] was used again above, so it stays, and order[11] is the next
    // that would go.
    const bool evicted = n <= 10 && n != 5;
    EXPECT_EQ(Holder(cache, Key(order[n])), evicted ? 0 : order[n] + 1) << n;
  }
}

TEST(TabletCache, HitsGoOnWhileEntriesAreInvalidatedForgottenAndEvicted) {
  MutableSettings().tables.tablet_lru_limit = 520;
  TabletCache cache("t");
  constexpr uint32_t kTablets = 200;
  for (uint32_t i = 0; i < kTablets; ++i) cache.AddTabletEntry(Numbered(i));
  std::atomic<bool> stop = false;
  std::atomic<int> misses = 0;
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      std::mt19937 random(t);
      while (!stop) {
        const std::string key = Key(random() % kTablets);
        // The writer may drop this entry from the cache at any moment, so what Find returned must
        // stay readable on its own while the reader checks its range.
        const TabletCache::Entry found = cache.Find(key);
        if (found == nullptr) {
          // A miss is no failure here, because the tablet may be out of the cache between its
          // removal and the insertion that restores it.
          ++misses;
        } else {
          EXPECT_TRUE(found->Contains(key)) << key;
        }
      }
    });
  }
  TabletCache other("u");  // Its insertions fill the process's cache and evict.
  std::mt19937 random(9);
  for (uint32_t round = 0; round < 3000; ++round) {
    const uint32_t i = random() % kTablets;
    switch (round % 3) {
      case 0:
        cache.Invalidate(Numbered(i));
        break;
      case 1:
        cache.Forget(Numbered(i).fid);
        break;
      default:
        // A third of the 3000 rounds come here and add 1000 tablets in all, far more than the
        // limit of 520 leaves room for, so evictions are certain.
        other.AddTabletEntry(Tablet(Key(round), Key(round + 1), 1000 + round));
    }
    // Puts back the tablet that this round removed, or renews it, so the readers go on finding
    // entries.
    cache.AddTabletEntry(Numbered(i));
  }
  // The readers loop until they see this, so it must be set before the joins. The totals are
  // compared after them, when no thread uses the cache any more.
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(TabletCache::TotalEntries(), cache.size() + other.size());
  EXPECT_LT(TabletCache::TotalEntries(), 520u);
}

}  // namespace
}  // namespace vorn::fs
