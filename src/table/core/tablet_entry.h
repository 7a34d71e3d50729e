#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fid.h"

namespace vorn::fs {

class TabletDesc;

// Row keys compare as unsigned bytes, a proper prefix first. An empty bound of a range is open.
inline bool KeyLess(std::string_view a, std::string_view b) { return a < b; }

// One tablet as the client knows it: the half-open range [start, end) of row keys it holds, its
// file id, whose container tells the server, and what some callers ask for besides. A plain value.
struct TabletEntry {
  struct TimeRange {
    int64_t earliest = 0;
    int64_t latest = 0;
  };

  // Fills a fresh entry from a descriptor of a lookup's reply.
  void set_fields(const TabletDesc& desc);

  bool Contains(std::string_view key) const {
    return (start.empty() || !KeyLess(key, start)) && (end.empty() || KeyLess(key, end));
  }

  // Whether any key lies in the range: a range whose end is not past its start holds none.
  bool HoldsAny() const { return end.empty() || KeyLess(start, end); }

  // Whether the two ranges share a key.
  bool Overlaps(const TabletEntry& other) const {
    const bool this_before = !end.empty() && !other.start.empty() && !KeyLess(other.start, end);
    const bool other_before = !other.end.empty() && !start.empty() && !KeyLess(start, other.end);
    return !this_before && !other_before;
  }

  // The same tablet: the same bounds and file id.
  bool SameTablet(const TabletEntry& other) const {
    return start == other.start && end == other.end && fid == other.fid;
  }

  std::string start;
  std::string end;
  Fid fid;

  // The tablet's partition split keys, in the server's order, for the callers that asked.
  bool has_partitions = false;
  std::vector<std::string> partitions;

  std::optional<TimeRange> time_range;  // Of a stream's tablet.
};

}  // namespace vorn::fs
