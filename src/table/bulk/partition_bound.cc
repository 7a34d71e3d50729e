/*
 * Finds the partition that holds a key by walking from the previous result, forward or backward,
 * so that ascending keys need few steps.
 */
#include "table/bulk/partition_bound.h"

#include "table/segment/key_order.h"

namespace vorn::fs {
namespace {

bool InPartition(const TabletEntry& entry, size_t j, std::string_view key) {
  const std::string_view lower = j == 0 ? std::string_view(entry.start) : entry.partitions[j - 1];
  const std::string& upper = entry.partitions[j];
  return Compare(lower, key) <= 0 && (upper.empty() || Compare(key, upper) < 0);
}

// An open partition ends where its tablet does.
std::string_view EndOf(const TabletEntry& entry, size_t j) {
  return entry.partitions[j].empty() ? std::string_view(entry.end) : entry.partitions[j];
}

}  // namespace

std::string_view getPartnMax(const TabletEntry& entry, std::string_view key, size_t* last) {
  const size_t n = entry.partitions.size();
  // The tablet may have changed since the last search and have fewer partitions now.
  if (*last >= n) *last = n - 1;
  const size_t i = *last;
  // With split keys "g", "n" and "", the key "h" and last = 0, the walk goes forward to partition
  // 1 and returns "n". An open partition has nothing after it, so it takes the backward walk.
  if (Compare(key, entry.partitions[i]) >= 0 && !entry.partitions[i].empty()) {
    for (size_t j = i + 1; j < n; ++j) {
      if (InPartition(entry, j, key)) return EndOf(entry, *last = j);
    }
    *last = n - 1;
    return entry.end;
  }
  // Begins with partition i itself, as j is lowered before its first use.
  for (size_t j = i + 1; j-- > 0;) {
    if (InPartition(entry, j, key)) return EndOf(entry, *last = j);
  }
  *last = 0;
  return entry.start;
}

}  // namespace vorn::fs
