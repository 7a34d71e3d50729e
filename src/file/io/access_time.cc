/*
 * Decides in two steps what a read does about the access time: it claims the check on the inode,
 * then queues the update or sends it. The async form starts an operation only after a successful
 * claim.
 */
#include "file/io/access_time.h"

#include "cldb/snapshot_map.h"
#include "client/vor_client.h"
#include "file/inode/async_call.h"
#include "file/inode/attributes.h"
#include "file/inode/inode_ref.h"
#include "file/io/write/deferred_times.h"
#include "vorn/async/attributes.h"

namespace vorn::fs {
namespace {

bool ClaimCheck(Inode& inode) {
  // The snapshot test comes first, so a file in a snapshot never uses up a claim.
  return !IsSnapshotContainer(inode.fid().cid) && inode.ClaimAtimeCheck();
}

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
  // The pin holds the inode for as long as the operation needs it.
  call.Start("CheckAndUpdateAtime", inode->fid(),
             [pin = InodePin(*inode)] { return UpdateIfNeeded(*pin); });
}

}  // namespace vorn::fs
