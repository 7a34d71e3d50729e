#include "file/io/access_time.h"

#include "client/vor_client.h"
#include "file/inode/async_call.h"
#include "file/inode/attributes.h"
#include "file/inode/inode_ref.h"
#include "file/io/write/deferred_times.h"
#include "proto/common.pb.h"
#include "vorn/async/attributes.h"

namespace vorn::fs {
namespace {

// Unlike the location cache's test for a snapshot, this one includes the upper bound.
bool InSnapshot(const Fid& fid) {
  const VornClusterDefaults& defaults = VornClusterDefaults::default_instance();
  return fid.cid > defaults.snapcidlowerbound() && fid.cid <= defaults.snapcidupperbound();
}

bool ClaimCheck(Inode& inode) { return !InSnapshot(inode.fid()) && inode.ClaimAtimeCheck(); }

Status UpdateIfNeeded(Inode& inode) {
  Attributes& attributes = inode.client().Attached<Attributes>();
  if (!attributes.isAtimeUpdateNeeded(inode.fid())) return Status::Ok();
  if (inode.Attached<DeferredTimes>().EnqueueInodeDeferredOp(InodeDeferredOpType::kAtimeUpdate)) {
    return Status::Ok();
  }
  return attributes.SetAtime(inode.fid());
}

}  // namespace

Status CheckAndUpdateAtime(Inode& inode) {
  return ClaimCheck(inode) ? UpdateIfNeeded(inode) : Status::Ok();
}

void async::CheckAndUpdateAtime(Inode* inode, const CredentialsMsg* creds, AsyncCallback cb,
                                void* arg) {
  const AsyncCall call = {&inode->client(), creds, cb, arg};
  if (!ClaimCheck(*inode)) return call.Finish(Status::Ok());
  call.Start("CheckAndUpdateAtime", inode->fid(),
             [pin = InodePin(*inode)] { return UpdateIfNeeded(*pin); });
}

}  // namespace vorn::fs
