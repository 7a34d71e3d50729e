// What the tiering tools ask of a container's server, and of a gateway.

#include "client/client_services.h"
#include "client/vor_client.h"
#include "proto/fileserver.pb.h"
#include "proto/trelgateway.pb.h"
#include "vorn/containers.h"

namespace vorn::fs {
namespace {

// Logs the failure here, so that AskForStats and InitiateOffload need only pass it on.
Status AddCredentials(VorClient& client, CredentialsMsg* creds) {
  const Status status = client.credentials().AddCredentials(creds);
  if (!status.ok()) VORN_ERROR(Client, "AddCredentials failed with err: %d", status.code());
  return status;
}

Status AskForStats(VorClient& client, uint32_t cid, ContainerVcdStatsResponse* reply) {
  ContainerVcdStatsRequest request;
  request.set_cid(cid);
  // A failure returns at once, so the request is not sent without credentials.
  VORN_TRY(AddCredentials(client, request.mutable_creds()));

  const Status status =
      client.Call(ContainerVcdStatsProc, {.cid = cid}, request, reply,
                  {.label = "ContainerVcdStatsProc",
                   .line = VORN_REQUEST_LINE(" ContainerVcdStatsProc for cid: %d", cid)});
  if (!status.ok()) {
    VORN_ERROR(Client, "ContainerVcdStatsProc failed with err: %d, cid: %d", status.code(), cid);
  }
  return status;
}

// Gives either the read cookie of the reply or the status of the failed step. Both the credentials
// and the call can fail, and each failure is logged once.
Result<uint64_t> InitiateOffload(VorClient& client, uint32_t cid) {
  ContainerInitiateOffloadRequest request;
  request.set_cid(cid);
  VORN_TRY(AddCredentials(client, request.mutable_creds()));

  ContainerInitiateOffloadResponse reply;
  const Status status =
      client.Call(ContainerInitiateOffloadProc, {.cid = cid}, request, &reply,
                  {.label = "ContainerInitiateOffloadProc",
                   .line = VORN_REQUEST_LINE("ContainerInitiateOffloadProc for cid %d", cid),
                   .is_update = true});
  if (status.ok()) return reply.readcookie();
  VORN_ERROR(Client, " ContainerInitiateOffload failed with err %d for cid %d", status.code(), cid);
  return status;
}

// Sends a request over the binding that the caller supplies, where the other calls here let the
// client address a container. `request` is not const because the credentials are written into it,
// so its type must have a `creds` field. Nothing is logged here on failure.
template <typename Request>
Status CallGateway(VorClient& client, RpcBinding* gateway, const char* name, uint16_t procedure,
                   Request& request, RpcMessage* reply) {
  // Checked first, so a missing gateway costs neither credentials nor a call.
  if (gateway == nullptr) return Status(EINVAL);
  VORN_TRY(client.credentials().AddCredentials(request.mutable_creds()));
  return MakeRpcBindingCall(client, gateway,
                            {name, TRELGatewayServerProgramId, procedure, &request, reply});
}

}  // namespace

int GetContainerVcdStats(VorClient* client, uint32_t cid, ContainerVcdStatsResponse* reply) {
  // Cleared before anything can fail, so that a failure to get credentials does not leave the
  // results of an earlier call in `reply`.
  reply->Clear();
  return AskForStats(*client, cid, reply).code();
}

int GetVcdListFromContainer(VorClient* client, ContainerVcdListRequest* request,
                            ContainerVcdListResponse* reply) {
  // The request is addressed by its container alone, so the caller must have set the cid in it.
  const Fid container = {.cid = request->cid()};
  // With add_credentials off, the request goes out with whatever credentials the caller has put
  // into it.
  const Status status = client->Call(
      ContainerVcdListProc, container, *request, reply,
      {.label = "ContainerVcdListProc",
       .line = VORN_REQUEST_LINE("ContainerVcdListProc for fid %llu.%llu.%llu", container),
       .is_update = true,
       .add_credentials = false});
  if (!status.ok()) {
    VORN_ERROR(Client, "ContainerVcdListProc failed with err %d for fid %llu.%llu.%llu",
               status.code(), container);
  }
  return status.code();
}

int GetOffloadReadCookie(VorClient* client, uint32_t cid, uint64_t* cookie) {
  VORN_DEBUG(Client, "GetOffloadReadCookie: cid: %d", cid);
  // This is more than a read: it sends the request that initiates the offload, marked as an
  // update, and the cookie comes from its reply. On failure `cookie` keeps the value it had.
  const Result<uint64_t> started = InitiateOffload(*client, cid);
  *cookie = started.value_or(*cookie);
  return started.code();
}

int SendTieredDataPurgeReq(VorClient* client, uint32_t cid, TieredDataPurgeRequest* request,
                           std::vector<uint32_t>* stale_cids) {
  // Cleared before the argument check, so the list is empty after EINVAL too.
  stale_cids->clear();
  // The first list's fid addresses the call below, so there must be one.
  if (request->vcdlists().empty()) return EINVAL;

  const Fid first = Fid::From(request->vcdlists(0).fid());
  TieredDataPurgeResponse reply;
  // The address combines the caller's container with the inode of the first list. With a `cid` of
  // 2050 and a first fid of 2049.32.7, the call is addressed to 2050.32.7.
  const Status status =
      client->Call(TieredDataPurgeProc, {cid, first.cinum, first.uniq}, *request, &reply,
                   {.label = "TieredDataPurgeProc",
                    .line = VORN_REQUEST_LINE("TieredDataPurgeProc for cid %u", first.cid),
                    .is_update = true,
                    .add_credentials = false});
  // Copied before the status is examined, so a failed call also hands over the containers that its
  // reply names.
  stale_cids->assign(reply.stalecids().begin(), reply.stalecids().end());

  if (!status.ok()) {
    VORN_ERROR(Client, "TieredDataPurgeProc failed with err %d", status.code());
    return status.code();
  }
  // A call that succeeded still counts as ESTALE if the reply names stale containers. The caller
  // tells this from a server's own ESTALE by looking into `stale_cids`.
  if (stale_cids->empty()) return 0;
  VORN_ERROR(Client,
             "TieredDataPurgeProc returned stale containers,  Marking error for current request as "
             "ESTALE");
  return ESTALE;
}

int SendTieredAuditReq(VorClient* client, TieredAuditRequest* request, TieredAuditResponse* reply) {
  // The filelet's id decides the address if there is one, and otherwise the primary file's.
  const Fid fid =
      Fid::From(request->has_fileletfid() ? request->fileletfid() : request->primaryfid());
  // Drops credentials that the caller left in the request. Unlike the purge above, this call does
  // not turn add_credentials off.
  request->clear_creds();

  const Status status =
      client->Call(TieredAuditProc, fid, *request, reply,
                   {.label = "TieredAuditProc",
                    .line = VORN_REQUEST_LINE("TieredAuditProc for fid %llu.%llu.%llu", fid),
                    .is_update = true});
  if (!status.ok()) {
    VORN_ERROR(Client, "TieredAuditProc failed with err %d for fid %llu.%llu.%llu", status.code(),
               fid);
  }
  return status.code();
}

int ECAllocStripe(VorClient* client, RpcBinding* gateway, uint32_t group_id, uint32_t count,
                  std::vector<Fid>* stripes) {
  // Emptied first, so after any failure the caller sees no stripes.
  stripes->clear();
  trelgateway::CGAllocStripeRequest request;
  request.set_cgid(group_id);
  request.set_numstripes(count);

  trelgateway::CGAllocStripeResponse reply;
  const Status status = CallGateway(*client, gateway, "CGAllocStripeProc",
                                    trelgateway::CGAllocStripeProc, request, &reply);
  if (!status.ok()) return status.code();

  // The result has as many ids as the reply lists; `count` is only what was asked for.
  for (const FidMsg& stripe : reply.stripeids()) {
    VORN_DEBUG(Client, "ECAllocStripe: stripeId: %d %d %d", stripe);
    stripes->push_back(Fid::From(stripe));
  }
  return 0;
}

// An empty `stripes` is not a special case: the request then goes out with the group and no stripe
// ids. Only the status of the call is used, and nothing is read from the reply.
int ECDeleteStripe(VorClient* client, RpcBinding* gateway, uint32_t group_id,
                   const std::vector<Fid>& stripes) {
  trelgateway::CGDeleteStripeRequest request;
  request.set_cgid(group_id);
  for (const Fid& stripe : stripes) {
    VORN_DEBUG(Client, "ECDeleteStripe: stripeId: %d %d %d", stripe);
    stripe.CopyTo(request.add_stripeids());
  }

  trelgateway::CGDeleteStripeResponse reply;
  return CallGateway(*client, gateway, "CGDeleteStripeProc", trelgateway::CGDeleteStripeProc,
                     request, &reply)
      .code();
}

}  // namespace vorn::fs
