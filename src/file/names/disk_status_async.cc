/*
 * Answers asynchronous questions about disk capacity, disk use and the cluster from the CLDB's
 * replies. Each entry point first checks pointers that it needs and then hands a lambda to
 * AsyncCall::Start; the Fetch functions do the work by filling in a request, adding credentials
 * and passing it to AskCldb. The status of a volume can fall back to that of the whole cluster, so
 * FetchClusterStatus serves two of the entry points.
 */
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "cldb/cldb_comm_manager.h"
#include "cldb/cluster_queries.h"
#include "client/vor_client.h"
#include "file/inode/async_call.h"
#include "proto/cldb.pb.h"
#include "vorn/async/disk_status.h"

namespace vorn::fs {
namespace {

// Where a caller wants the figures.
struct DiskOutputs {
  bool none() const { return capacity == nullptr && used == nullptr; }

  void Take(const DiskStatus& disk) const {
    // A figure that the reply lacks leaves the caller's variable as it was.
    if (capacity != nullptr && disk.capacity) *capacity = *disk.capacity;
    if (used != nullptr && disk.used) *used = *disk.used;
  }

  uint64_t* capacity = nullptr;
  uint64_t* used = nullptr;
};

template <typename Reply>
Status AskCldb(VorClient& client, uint16_t procedure, const RpcMessage& request, Reply* reply) {
  // An exchange that fails ends here; otherwise the CLDB's own verdict from the reply is the
  // result.
  VORN_TRY(CldbCommManager::Exchange(
      client.cid_cache(), {kCldbProgram, procedure, &request, reply, StatusField(*reply)}));
  return Status(reply->status());
}

Status FetchClusterInfo(VorClient& client, bool flag, cldb::ClusterInfoResponse* reply) {
  cldb::ClusterInfoRequest request;
  request.set_inforeqval3(flag);
  request.set_iptype(client.cid_cache().context().getIPType());
  VORN_ADD_CREDENTIALS(client, request, "GetClusterInfo:AddCreds err %s(%lld)");
  return AskCldb(client, cldb::ClusterInfoProc, request, reply);
}

Status FetchClusterStatus(VorClient& client, const DiskOutputs& outputs) {
  // GetDiskStatus has checked this already, but the fallback from FetchVolumeStatus arrives
  // without a check.
  if (outputs.none()) return Status(EINVAL);
  cldb::ClusterInfoResponse reply;
  const Status status = FetchClusterInfo(client, true, &reply);
  if (outputs.capacity == nullptr) reply.clear_capacitymb();  // So that it does not clip the use.
  const DiskStatus disk = DiskStatus::Of(reply);
  VORN_DEBUG(Client, "ClusterInfoRequest err:%d capacity %lu, used %lu", status.code(),
             disk.capacity.value_or(0), disk.used.value_or(0));
  // The status is held back until here so that a failure is logged too; the caller's variables
  // change on success alone.
  if (status.ok()) outputs.Take(disk);
  return status;
}

Status FetchVolumeStatus(VorClient& client, const Fid& fid, const DiskOutputs& outputs) {
  cldb::VolumeLookupRequest request;
  request.set_cid(static_cast<int32_t>(fid.cid));
  request.set_vollookupval7(true);
  VORN_ADD_CREDENTIALS(client, request,
                       "GetDiskStatusForFid: AddCreds error %s(%lld) fid %ld.%ld.%ld", fid);
  cldb::VolumeLookupResponse reply;
  const Status status = AskCldb(client, cldb::VolumeLookupProc, request, &reply);
  // ENOENT is not passed on: the cluster's figures stand in for the volume's.
  if (status == ENOENT) {
    VORN_DEBUG(Client, "VolumeLookupRequest resp ENOENT, falling back to ClusterInfoRequest");
    return FetchClusterStatus(client, outputs);
  }
  VORN_TRY(status);

  const DiskStatus disk = DiskStatus::Of(reply);
  VORN_DEBUG(Client, "VolumeLookupRequest successful: fid %u.%u.%u capacity %lu, used %lu", fid,
             *disk.capacity, *disk.used);
  outputs.Take(disk);
  return Status::Ok();
}

}  // namespace

void async::GetDiskStatusForFid(VorClient* client, const FidMsg* fid, uint64_t* capacity,
                                uint64_t* used, const CredentialsMsg* creds, AsyncCallback cb,
                                void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (fid == nullptr) {
    VORN_ERROR(Client, "fid is NULL");
    return call.Finish(Status(EINVAL));
  }
  // The fid is copied out of the message now, while capacity and used go along as pointers and
  // must stay valid until the work is done.
  call.Start("statfsll", kNoQueue, [=, file = Fid::From(*fid)] {
    return FetchVolumeStatus(*client, file, {capacity, used});
  });
}

void async::GetDiskStatus(VorClient* client, uint64_t* capacity, uint64_t* used,
                          const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  const DiskOutputs outputs = {capacity, used};
  // Without a place for either figure there is nothing to fetch, so no work is started.
  if (outputs.none()) return call.Finish(Status(EINVAL));
  call.Start("statfsll", kNoQueue, [=] { return FetchClusterStatus(*client, outputs); });
}

void async::GetClusterInfo(VorClient* client, cldb::ClusterInfoResponse* reply, bool flag,
                           const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (reply == nullptr) return call.Finish(Status(EINVAL));
  // The reply is filled in place by the lambda, so it has to live until then.
  call.Start("GetClusterInfo", kNoQueue, [=] { return FetchClusterInfo(*client, flag, reply); });
}

}  // namespace vorn::fs
