/*
 * Pins the partition choice functions, which need no cluster, to fixed results: key hashes to
 * literal values, keyless record counts to a rotation, and pairs of partition lists to the change
 * between them.
 */
#include "streams/producer/partition_choice.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace vorn::fs {
namespace {

TEST(KeyHash, KeepsTheSignOfEveryShift) {
  // Each of these differs from the hash with logical shifts, which would move keys between
  // partitions of producers that share a topic.
  struct Case {
    std::string key;
    int32_t hash;
  };
  const Case cases[] = {
      {"abc", 819168619},          {"", 860245641},
      {"a", 1563341436},           {"abcd", 2114544539},
      {"hello world", 1343748550}, {"partition", 644178066},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CalculateTopicFeedHashFromKey(c.key.data(), static_cast<uint32_t>(c.key.size())),
              c.hash)
        << c.key;
  }
}

// In C++ a remainder takes the sign of its dividend, so a negative hash reduced with % could give
// a negative partition.
TEST(KeyHash, IsNeverNegative) {
  for (int i = 0; i < 1000; ++i) {
    const std::string key = "key-" + std::to_string(i);
    EXPECT_GE(CalculateTopicFeedHashFromKey(key.data(), static_cast<uint32_t>(key.size())), 0);
  }
}

TEST(StickyPartition, SixtyFourRecordsToEachPartitionInTurn) {
  std::vector<int32_t> chosen;
  // Four runs over three partitions make the choice wrap: count 64 gives 1, and count 192 gives
  // 192 / 64 % 3 = 0 again.
  for (int64_t count = 0; count < 64 * 4; ++count) chosen.push_back(StickyPartition(count, 3));
  for (int64_t count = 0; count < 64 * 4; ++count) {
    EXPECT_EQ(chosen[static_cast<size_t>(count)], (count / 64) % 3) << count;
  }
}

TEST(PartitionLists, GrowAtTheEndOrRebuild) {
  struct Case {
    std::vector<int32_t> stored;
    std::vector<int32_t> incoming;
    bool release_all;
    int32_t first_new;
  };
  // When stored is a prefix of incoming, first_new is the stored length, so equal lists give 3 and
  // add nothing. A shorter list, or a longer one that differs at any stored position, as 5 against
  // 0, releases all and restarts at 0.
  const Case cases[] = {
      {{}, {0, 1, 2}, false, 0},          {{0, 1, 2}, {0, 1, 2, 3, 4}, false, 3},
      {{0, 1, 2}, {0, 1, 2}, false, 3},   {{0, 1, 2}, {0, 1}, true, 0},
      {{0, 1, 2}, {5, 1, 2, 3}, true, 0},
  };
  for (const Case& c : cases) {
    const PartitionListChange change = ComparePartitionLists(c.stored, c.incoming);
    EXPECT_EQ(change.release_all, c.release_all) << testing::PrintToString(c.incoming);
    EXPECT_EQ(change.first_new, c.first_new) << testing::PrintToString(c.incoming);
  }
}

}  // namespace
}  // namespace vorn::fs
