// Whole tablets: split, merge and compaction.

#include "proto/dbserver.pb.h"
#include "standin/table/procedures/procedures.h"
#include "standin/table/tablet_changes.h"

namespace vorn::standin::table {
namespace {

Status Split(Context& context, const fs::TabletSplitRequest& request,
             fs::TabletSplitResponse* reply) {
  return context.WithTablet(request.tablet(), [&](TableRecord& table, Tablet& tablet) {
    const Status status = SplitTablet(context.tables, table, tablet);
    // EINVAL from SplitTablet is also told to the caller as a flag in the reply. The status itself
    // is still returned, so the call fails either way; other errors leave the flag unset.
    if (status == EINVAL) reply->set_toosmall(true);
    return status;
  });
}

Status Merge(Context& context, const fs::TabletMergeRequest& request, fs::TabletMergeResponse*) {
  return context.WithTablet(request.tablet(), [&](TableRecord& table, Tablet& tablet) {
    return MergeTablet(table, tablet);
  });
}

// The store keeps no files that a compaction would rewrite.
Status Compact(Context& context, const fs::TabletCompactRequest& request,
               fs::TabletCompactResponse*) {
  // Checked before the lookup, so a request without a type gets EINVAL even when its tablet does
  // not exist.
  if (!request.has_type()) return Status(EINVAL);
  // The callback changes nothing, so the answer is just the outcome of the lookup.
  return context.WithTablet(request.tablet(), [](TableRecord&, Tablet&) { return Status::Ok(); });
}

}  // namespace

// All three are registered with the same kind, including the compaction that leaves the tablet
// unchanged.
void AddTabletProcedures(Procedures& procedures) {
  procedures.Add(fs::TabletSplitProc, Kind::kAtMaster, Split);
  procedures.Add(fs::TabletMergeProc, Kind::kAtMaster, Merge);
  procedures.Add(fs::TabletCompactProc, Kind::kAtMaster, Compact);
}

}  // namespace vorn::standin::table
