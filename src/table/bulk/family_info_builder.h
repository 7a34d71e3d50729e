#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/status.h"
#include "table/segment/table_schema_base.h"

namespace vorn::fs {

// The smallest and largest timestamp of each family's cells in one segment, one entry for each
// family of the table as the load found it. The segment's writer reads it. One thread at a time.
class FamilyInfoBuilder : public FamilyTimeRangeSource {
 public:
  struct Entry {
    int32_t familyId = 0;
    int64_t minTs = INT64_MAX;
    int64_t maxTs = INT64_MIN;
  };

  explicit FamilyInfoBuilder(std::span<const int32_t> familyIds);

  // The family's entry, searched from where the last search ended; null for a family that the
  // table did not have.
  Entry* Find(int32_t familyId);

  // Widens the family's range by [minTs, maxTs]; an empty range widens nothing. False for an
  // unknown family.
  bool Widen(int32_t familyId, int64_t minTs, int64_t maxTs);

  // Widens every family by the other's range of it.
  void Widen(const FamilyInfoBuilder& other);

  // False for an unknown family. An empty range (min > max) means no cell carried a timestamp.
  bool FindTimeRange(int32_t familyId, int64_t* minTs, int64_t* maxTs) override;

  std::span<const Entry> entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  size_t cursor_ = 0;
};

}  // namespace vorn::fs
