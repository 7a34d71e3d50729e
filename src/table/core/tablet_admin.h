#pragma once

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class TableClient;
class TabletStatResponse;

// Maintenance of one tablet, at the server of the tablet's container.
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

  // The tablet's space usage, into the caller's reply.
  Status TabletStat(const Fid& tablet, TabletStatResponse* reply);

 private:
  TableClient& tables_;
};

}  // namespace vorn::fs
