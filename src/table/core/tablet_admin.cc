#include "table/core/tablet_admin.h"

#include "base/trace.h"
#include "proto/dbserver.pb.h"
#include "table/core/table_call.h"
#include "table/core/table_client.h"
#include "table/core/table_ops.h"

namespace vorn::fs {

Status TabletAdmin::SplitTableRegion(const Fid& tablet, bool ignore_too_small) {
  VORN_DEBUG(Client, kSplitTabletOp.enter, tablet);
  TabletSplitRequest request;
  tablet.CopyTo(request.mutable_tablet());
  TabletSplitResponse reply;
  // The outcome's lines depend on the reply, so they are written here rather than by the call.
  TableOp op = kSplitTabletOp;
  op.enter = op.exit = op.success = op.failure = nullptr;
  Status result = TableCall(tables_.client(), op, tablet, request, &reply);
  if (result.ok()) {
    VORN_DEBUG(Client, kSplitTabletOp.success);
  } else if (result == EINVAL && ignore_too_small && reply.toosmall()) {
    VORN_DEBUG(Client,
               "SplitTableRegion failed because region is too small for region %llu.%llu.%llu. "
               "Ignoring the error as caller passed flag to ignore region too small error.",
               tablet);
    result = Status::Ok();
  } else {
    VORN_ERROR(Client, kSplitTabletOp.failure, result, tablet);
  }
  VORN_DEBUG(Client, kSplitTabletOp.exit, tablet);
  return result;
}

Status TabletAdmin::PackTableRegion(const Fid& tablet, int type) {
  if (!ForcedCompactionType_IsValid(type)) {
    VORN_ERROR(Client, kPackTabletOp.failure, Status(EINVAL), tablet);
    return Status(EINVAL);
  }
  TabletCompactRequest request;
  tablet.CopyTo(request.mutable_tablet());
  request.set_type(static_cast<ForcedCompactionType>(type));
  TabletCompactResponse reply;
  return TableCall(tables_.client(), kPackTabletOp, tablet, request, &reply);
}

Status TabletAdmin::MergeTableRegion(const Fid& tablet) {
  TabletMergeRequest request;
  tablet.CopyTo(request.mutable_tablet());
  TabletMergeResponse reply;
  return TableCall(tables_.client(), kMergeTabletOp, tablet, request, &reply);
}

Status TabletAdmin::TabletStat(const Fid& tablet, TabletStatResponse* reply, bool* no_server) {
  TabletStatRequest request;
  tablet.CopyTo(request.mutable_tablet());
  return TableCall(tables_.client(), kTabletStatOp, tablet, request, reply,
                   {.no_server = no_server});
}

Status TabletAdmin::GetTabletEntrySpaceUsage(const Fid& tablet, SpaceUsage* out, bool* no_server) {
  TabletStatResponse reply;
  bool missing = false;
  const Status result = TabletStat(tablet, &reply, &missing);
  if (no_server != nullptr) *no_server = missing;
  if (!result.ok()) {
    VORN_ERROR(Tabletcache,
               "GetTabletEntrySpaceUsage for tablet fid %llu.%llu.%llu failed with error %lld\n",
               tablet, SignedResult(result, missing));
    return result;
  }
  *out = reply.usage();
  return Status::Ok();
}

}  // namespace vorn::fs
