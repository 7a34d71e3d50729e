#pragma once

#include <cstdint>
#include <memory>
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

// The bounds [start, end) of a key range, viewed in an object that holds their bytes and that every
// copy keeps alive: a tablet's entry, for a range that is the tablet's, else a pair of keys of its
// own. What is kept for each tablet of a table, its cached entry and the put path's buffer, range
// and lanes, so holds one copy of its keys. A plain value; copies share the bytes, which never
// change.
class SharedKeyRange {
 public:
  SharedKeyRange() = default;
  explicit SharedKeyRange(std::shared_ptr<const TabletEntry> tablet)
      : start_(tablet->start), end_(tablet->end), holder_(std::move(tablet)) {}
  SharedKeyRange(std::string start, std::string end);

  std::string_view start() const { return start_; }
  std::string_view end() const { return end_; }

 private:
  std::string_view start_;
  std::string_view end_;
  std::shared_ptr<const void> holder_;
};

}  // namespace vorn::fs
