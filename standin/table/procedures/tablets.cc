// Whole tablets: split, merge, compaction and the imports of bulk loads.

#include "proto/dbserver.pb.h"
#include "standin/table/procedures/procedures.h"
#include "standin/table/tablet_changes.h"

namespace vorn::standin::table {
namespace {

Status Split(Context& context, const fs::TabletSplitRequest& request,
             fs::TabletSplitResponse* reply) {
  return context.WithTablet(request.tablet(), [&](TableRecord& table, Tablet& tablet) {
    const Status status = SplitTablet(context.tables, table, tablet);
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
  if (!request.has_type()) return Status(EINVAL);
  return context.WithTablet(request.tablet(), [](TableRecord&, Tablet&) { return Status::Ok(); });
}

// Imports are acknowledged for tablets that exist; the segments' rows are not read.
Status ImportSegments(Context& context, const fs::ImportSegmentRequest& request,
                      fs::ImportSegmentResponse* reply) {
  return context.WithTablet(request.tablet(), [&](TableRecord&, Tablet&) {
    for (int i = 0; i < request.segments_size(); ++i) reply->add_statuses()->set_status(0);
    return Status::Ok();
  });
}

Status ImportBucket(Context& context, const fs::ImportBucketRequest& request,
                    fs::ImportBucketResponse*) {
  return context.WithTablet(request.tablet(), [](TableRecord&, Tablet&) { return Status::Ok(); });
}

}  // namespace

void AddTabletProcedures(Procedures& procedures) {
  procedures.Add(fs::TabletSplitProc, Kind::kAtMaster, Split);
  procedures.Add(fs::TabletMergeProc, Kind::kAtMaster, Merge);
  procedures.Add(fs::TabletCompactProc, Kind::kAtMaster, Compact);
  procedures.Add(fs::ImportSegmentProc, Kind::kAtMaster, ImportSegments);
  procedures.Add(fs::ImportBucketProc, Kind::kAtMaster, ImportBucket);
}

}  // namespace vorn::standin::table
