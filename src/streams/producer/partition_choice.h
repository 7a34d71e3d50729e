#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vorn::fs {

// How a record without an explicit partition finds one. Pure functions, any thread.

// The partition of a key: a 32-bit MurmurHash2 over signed words with arithmetic right shifts, as
// every producer of a stream computes it, so that one key always lands on one partition; in 0 to
// 2^31 - 1. "abc" gives 819168619.
int32_t CalculateTopicFeedHashFromKey(const char* key, uint32_t length);

// Keyless records stick to one partition for this many records, then move to the next.
inline constexpr int64_t kStickyRecords = 64;

// The partition index of the sticky round-robin counter's value `count` among `partitions` (above
// 0).
inline int32_t StickyPartition(int64_t count, int32_t partitions) {
  return static_cast<int32_t>((count % (kStickyRecords * partitions)) / kStickyRecords);
}

// What a new list of feed ids does to the send buffers of a topic entry that holds `stored`.
struct PartitionListChange {
  bool release_all = false;  // Every buffer goes; the list is rebuilt from index 0.
  int32_t first_new = 0;     // Buffers are made from this index on.
};

// The list grows at its end when it keeps the stored ids as its first ones; any other change
// rebuilds it.
PartitionListChange ComparePartitionLists(std::span<const int32_t> stored,
                                          std::span<const int32_t> incoming);

}  // namespace vorn::fs
