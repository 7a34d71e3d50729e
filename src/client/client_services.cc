/*
 * Sends single requests by two routes. Those for a container or file go through the client's own
 * Call, while those for one given server go straight to RpcThr, with a short retry loop kept here.
 * The gateway update sends nothing and only stores a record in the container cache.
 */
#include "client/client_services.h"

#include "base/status_codes.h"
#include "cldb/cid_cache.h"
#include "client/reply_policy.h"
#include "client/reply_status.h"
#include "client/vor_client.h"
#include "dispatch/backoff.h"
#include "proto/cldb.pb.h"
#include "proto/fileserver.pb.h"
#include "rpc/rpc_thr.h"

namespace vorn::fs {
namespace {

// The codes worth another try at the same server; any other failure ends MakeRpcBindingCall at
// once.
bool IsBusy(Status status) {
  return status == EAGAIN || status == kErrNoServerKey || status == kErrServerRetry;
}

// A failure to send and a failure told in the reply come back as one status, so the retry loop
// treats them alike. The reply is read only if the sending succeeded.
Status TryOnce(RpcBinding* binding, const BindingCall& call) {
  VORN_DEBUG(Client, "Rpc: %s to Server: %s", call.name, PeerName{binding});
  VORN_TRY(RpcThr::SendRequest(binding, call.program, call.procedure, call.request, call.reply));
  return GetRespStatus(call.program, call.procedure, call.reply);
}

}  // namespace

Result<Fid> GetRootInfo(VorClient& client, uint32_t cid) {
  // Only the container is known yet, so the rest of the Fid keeps its defaults; it addresses the
  // request and names it in the log.
  const Fid container = {.cid = cid};
  GetRootRequest request;
  request.set_cid(cid);
  GetRootResponse reply;
  const Status status =
      client.Call(GetRootProc, container, request, &reply,
                  {.label = "GetRootProc",
                   .line = VORN_REQUEST_LINE("GetRootProc fid: %llu.%llu.%llu", container)});
  if (!status.ok()) {
    VORN_ERROR(Client, "GetRoot rpc failed, error %lld for fid %llu.%llu.%llu", status.code(),
               container);
    return status;
  }

  VORN_DEBUG(Client, "root fid : %llu.%llu.%llu", reply.fid());
  return Fid::From(reply.fid());
}

Status SendBucketCreateFinish(VorClient& client, std::string_view bucket_name, const Fid& fid,
                              S3BucketCreateFinishRequest& request,
                              S3BucketCreateFinishResponse* reply) {
  return client.Call(
      S3BucketCreateFinishProc, fid, request, reply,
      {.label = "S3BucketCreateFinishProc",
       .line = VORN_REQUEST_LINE("S3BucketCreateFinishProc fid %llu.%llu.%llu bucketName %s", fid,
                                 bucket_name),
       .is_update = true,
       .add_credentials = false});
}

void UpdateCidCacheGwInfo(VorClient& client, const cldb::ContainerInfo& record) {
  // A container counts as a mirror if its record has a mirrorcid at all, whatever the value.
  client.cid_cache().containers().AddContainerInfo(record.cid(), record,
                                                   {.caller = "UpdateCidCacheGwInfo",
                                                    .is_mirror = record.has_mirrorcid(),
                                                    .keep_existing = true});
}

Status MakeRpcBindingCall(VorClient& client, RpcBinding* binding, const BindingCall& call) {
  const PeerName peer{binding};
  // Tries count from 1. With a limit of three, a server that stays busy sees a request, a pause, a
  // request, a pause and a last request, whose busy status is then returned as it is.
  for (int tries = 1;; ++tries) {
    const Status status = TryOnce(binding, call);
    if (status.ok()) {
      VORN_DEBUG(Client, "Successfully received response from %s for rpc %d.%d", peer, call.program,
                 call.procedure);
      return status;
    }
    if (!IsBusy(status)) {
      VORN_ERROR(Client, "failed response from %s for rpc %d.%d err %d numTries %d", peer,
                 call.program, call.procedure, status.code(), tries);
      return status;
    }

    VORN_DEBUG(Client, "EAGAIN response from %s for rpc %d.%d numTries %d", peer, call.program,
               call.procedure, tries);
    // Tested before the backoff, so the caller does not sit through a pause that no further try
    // would follow.
    if (tries == ReplyPolicy::kSoftLimit) return status;

    VORN_INFO(Client, "Backoff in function %s at %d numTries %d hardMount %d", "MakeRpcBindingCall",
              __LINE__, tries, 0);
    // A pause of zero means trying again immediately. A sleep broken off by the client's stop flag
    // gives ECANCELED instead of the busy code, so a client that is shutting down need not wait
    // out its backoff.
    const Seconds pause(GatewayBackoffSecs(tries, /*hard_mount=*/false));
    if (pause > Seconds(0) && !Sleep(pause, &client.stop_flag())) return Status(ECANCELED);
  }
}

}  // namespace vorn::fs
