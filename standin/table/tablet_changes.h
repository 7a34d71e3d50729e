#pragma once

#include <optional>
#include <string>

#include "base/status.h"
#include "standin/table/shared.h"

// What servers do to tablets of their own accord, and a test or a client may ask for.
namespace vorn::standin::table {

// Cuts the tablet in two at `at`, or else at its middle row; the upper half becomes a tablet of its
// own in the same container. EINVAL for a tablet of fewer than two rows without `at`, which is too
// small, and for a key that is not above the tablet's start and in it.
fs::Status SplitTablet(Shared& shared, TableRecord& table, Tablet& tablet,
                       const std::optional<std::string>& at = std::nullopt);

// Joins the tablet with the one after it, or with the one before it when it is the last. The
// tablet that comes first keeps its file id. EINVAL for a table of one tablet.
fs::Status MergeTablet(TableRecord& table, Tablet& tablet);

// Gives the tablet a new file id in container `cid`; the old one answers ESTALE.
Fid MoveTablet(Shared& shared, TableRecord& table, Tablet& tablet, uint32_t cid);

}  // namespace vorn::standin::table
