#pragma once

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class TableClient;
class TabletStatResponse;
class SpaceUsage;

// Maintenance of one tablet, at the server of the tablet's container. One per client, owned by its
// TableClient; it keeps nothing but that, so any number of threads may call it at once, each call
// waiting for its answer.
class TabletAdmin {
 public:
  explicit TabletAdmin(TableClient& tables) : tables_(tables) {}

  // Cuts the tablet in two. A tablet too small to split gives EINVAL, or 0 with `ignore_too_small`
  // when the server said that this was the reason.
  Status SplitTableRegion(const Fid& tablet, bool ignore_too_small);

  // Compacts the tablet now, as thoroughly as `type` (a ForcedCompactionType, 0 to 7) says. EINVAL
  // with nothing sent for any other type.
  Status PackTableRegion(const Fid& tablet, int type);

  // Joins the tablet with its neighbour.
  Status MergeTableRegion(const Fid& tablet);

  // The tablet's space usage, into the caller's reply. `no_server` is set when no server of the
  // tablet's container could be found, for the entries that then answer a negative code.
  Status TabletStat(const Fid& tablet, TabletStatResponse* reply, bool* no_server = nullptr);

  // The same into a record of the caller's, which is left alone on failure. A reply without one
  // gives an empty record.
  Status GetTabletEntrySpaceUsage(const Fid& tablet, SpaceUsage* out, bool* no_server = nullptr);

 private:
  TableClient& tables_;
};

}  // namespace vorn::fs
