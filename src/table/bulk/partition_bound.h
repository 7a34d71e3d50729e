#pragma once

#include <cstddef>
#include <string_view>

#include "table/core/tablet_entry.h"

namespace vorn::fs {

// The exclusive upper bound of an incremental load's segment that begins at `key`: the end of the
// partition of `entry` that holds it. Partition j runs from the tablet's start (j = 0) or the
// (j-1)th split key up to the jth, an empty one being open. A key beyond the last partition gets
// the tablet's end, and so does an open last partition; one below the first gets the tablet's
// start. `last` is where the previous search ended, and is left where this one did; the entry must
// have at least one split key. The result points into the entry.
std::string_view getPartnMax(const TabletEntry& entry, std::string_view key, size_t* last);

}  // namespace vorn::fs
