/*
 * Keeps a table's families in the order given and finds them by a circular search that starts
 * after the last hit, so lookups in that same order take one step each.
 */
#include "table/bulk/family_info_builder.h"

#include <algorithm>

namespace vorn::fs {

FamilyInfoBuilder::FamilyInfoBuilder(std::span<const int32_t> familyIds) {
  entries_.reserve(familyIds.size());
  for (const int32_t id : familyIds) entries_.push_back({.familyId = id});
}

FamilyInfoBuilder::Entry* FamilyInfoBuilder::Find(int32_t familyId) {
  const size_t count = entries_.size();
  // With families 1, 2, 3 and the last hit on 2, the search tries 3, 1, 2. The cursor may equal
  // the count after a hit on the last entry; the modulo brings it back to 0.
  for (size_t step = 0; step < count; ++step) {
    const size_t at = (cursor_ + step) % count;
    if (entries_[at].familyId == familyId) {
      cursor_ = at + 1;
      return &entries_[at];
    }
  }
  return nullptr;
}

bool FamilyInfoBuilder::Widen(int32_t familyId, int64_t minTs, int64_t maxTs) {
  Entry* entry = Find(familyId);
  if (entry == nullptr) return false;
  // Without this test, an empty range of INT64_MAX to INT64_MIN would be harmless, but other
  // inverted bounds would widen the entry.
  if (minTs <= maxTs) {
    entry->minTs = std::min(entry->minTs, minTs);
    entry->maxTs = std::max(entry->maxTs, maxTs);
  }
  return true;
}

void FamilyInfoBuilder::Widen(const FamilyInfoBuilder& other) {
  for (const Entry& entry : other.entries_) Widen(entry.familyId, entry.minTs, entry.maxTs);
}

bool FamilyInfoBuilder::FindTimeRange(int32_t familyId, int64_t* minTs, int64_t* maxTs) {
  const Entry* entry = Find(familyId);
  if (entry == nullptr) return false;
  *minTs = entry->minTs;
  *maxTs = entry->maxTs;
  return true;
}

}  // namespace vorn::fs
