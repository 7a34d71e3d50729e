/*
 * Sends two kinds of request about a file to the file servers: a scan that returns one page of
 * cluster descriptions, and advice about ranges. Each first adds the client's credentials to its
 * request and sends nothing if that fails. The scan goes through the client's own call path, while
 * the advice is sent directly to one server bound for the container and reports back a bare
 * integer code.
 */
#include "file/tier/cluster_scan.h"

#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "proto/fileserver.pb.h"
#include "rpc/rpc_thr.h"
#include "vorn/tier.h"

namespace vorn::fs {

Status GetClusterDesc(VorClient& client, const Fid& fid, uint64_t coff, uint32_t count,
                      ScanFileClustersResponse* reply, bool first_switch, bool second_switch) {
  VORN_DEBUG(Client, "GetClusterDesc: fid: %llu.%llu.%llucoff %llu count %u", fid, coff, count);
  ScanFileClustersRequest request;
  fid.CopyTo(request.mutable_fid());
  request.set_coff(coff);
  request.set_flag7(true);
  request.set_count(count);
  request.set_flag9(first_switch);
  // Left unset when false, unlike the switch above, which is written either way.
  if (second_switch) request.set_flag10(true);
  if (Status added = client.credentials().AddCredentials(request.mutable_creds()); !added.ok()) {
    // The two branches differ only in how the error is logged; the same status is returned.
    if (InCallbackForm()) {
      VORN_ERROR(Client, "GetClusterDesc: AddCreds error %s(%lld) fid %ld.%ld.%ld", added,
                 int64_t{fid.cid}, int64_t{fid.cinum}, int64_t{fid.uniq});
    } else {
      VORN_ERROR(Client, "GetClusterDesc AddCredentials failed with err: %d", added.code());
    }
    return added;
  }

  // Cleared only once credentials are in place, so after a credentials failure the reply still
  // holds what the caller passed in, perhaps the previous page. Check the status before reading
  // it.
  reply->Clear();
  const Status status =
      client.Call(FileClusterScanProc, fid, request, reply,
                  {.label = "FileClusterScanProc",
                   .line = VORN_REQUEST_LINE("FileClusterScanProc for fid %llu.%llu.%llu", fid)});
  if (!status.ok()) {
    VORN_ERROR(Client, "GetClusterDesc failed with err %d for fid %llu.%llu.%llu", status.code(),
               fid);
    return status;
  }
  VORN_DEBUG(Client, "GetClusterDesc: fid: %llu.%llu.%llu coff %llu count: %d, hasMore: %d", fid,
             coff, reply->clusters_size(), reply->hasmore());
  return Status::Ok();
}

// Changes the caller's request by adding credentials to it. The server is chosen by `cid` alone,
// which is not compared with the fid inside the request.
int AdviseFidForRanges(VorClient* client, uint32_t cid, AdviseFileRequest* request) {
  if (Status added = client->credentials().AddCredentials(request->mutable_creds()); !added.ok()) {
    return added.code();
  }
  const Fid fid = Fid::From(request->fid());
  VORN_DEBUG(Client, "AdviseFidForRanges: fid %llu.%llu.%llu, rangeCount %d", fid,
             request->ranges_size());
  // Advice is a hint: one send to any server of the container, without the reply policy.
  const Result<ServerBinding> server = client->cid_cache().GetBinding(cid);
  if (!server.ok()) {
    VORN_DEBUG(Client,
               "AdviseFidForRanges: Failed for fid %llu.%llu.%llu, no server found for cid %llu",
               fid, uint64_t{cid});
    return server.code();
  }
  AdviseFileResponse reply;
  const Status sent =
      RpcThr::SendRequest(server->binding, kFileServerProgram, AdviseFileProc, request, &reply);
  // The reply's status counts only if the send succeeded; otherwise the send's own error is the
  // result. A delivered request whose reply carries 22 returns 22.
  const Status result = sent.ok() ? Status(reply.status()) : sent;
  if (!result.ok()) {
    VORN_ERROR(Client, "AdviseFidForRanges: Failed for fid %llu.%llu.%llu with error %d", fid,
               result.code());
  }
  return result.code();
}

}  // namespace vorn::fs
