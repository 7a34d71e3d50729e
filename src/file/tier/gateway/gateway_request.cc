/*
 * Sends one request to the tiering gateway that serves a chunk's volume and persists through
 * failures. The binding comes from the volume cache; each failed attempt that is worth repeating
 * goes through RefreshTrelGWBinding, which gets the failed binding so that the cache can tell
 * whether it was already replaced. Transport errors and refusals by a gateway have separate
 * limits. GatewayLog holds what the log lines of one request share and picks their wording by the
 * form of the caller.
 */
#include "file/tier/gateway/gateway_request.h"

#include "base/clock.h"
#include "base/trace.h"
#include "cldb/cldb_call.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "dispatch/sleep.h"
#include "file/tier/gateway/vol_cache.h"
#include "proto/trelgateway.pb.h"
#include "rpc/rpc_thr.h"

namespace vorn::fs {
namespace {

// The first send is not a retry, so a gateway that stays silent is asked 26 times, with 25 pauses
// of 5 seconds, or 125 seconds, between them.
constexpr int kMaxRetries = 25;
constexpr Seconds kRetryPause(5);

// So many gateways in a row may refuse the volume before their ENODEV is the result.
constexpr int kMaxRefusals = 25;

// Each reply type has its own status field, so the procedure number selects the cast, and `reply`
// must really be of that type. A procedure without a case here counts as successful once its call
// has gone through, so a new one whose reply has a status needs its own case.
Status GetRespStatusTRELGwReq(uint16_t procedure, const RpcMessage& reply) {
  switch (procedure) {
    case trelgateway::GetVcdLocationsProc:
      return Status(static_cast<const trelgateway::GetVcdLocationsResponse&>(reply).status());
    case trelgateway::VcdDataReadProc:
      return Status(static_cast<const trelgateway::VcdDataReadResponse&>(reply).status());
    case trelgateway::IsVcdPresentProc:
      return Status(static_cast<const trelgateway::IsVcdPresentResponse&>(reply).status());
    default:
      return Status::Ok();
  }
}

// The lines about one request, in the words of the form that makes it.
class GatewayLog {
 public:
  GatewayLog(const Fid& fid, uint16_t procedure) : fid_(fid), procedure_(procedure) {
    // The clock is read just when profiling is traced, to spare other requests the call.
    if (TraceEnabled(Module::ProfileRpc, TraceLevel::kDebug)) start_ms_ = Clock::NowMs();
  }

  void NoGateway(Status status) const {
    if (callback_form_) {
      VORN_ERROR(Client, "SendReqToTRELGw: Error in GetTrelGWBinding %llu.%llu.%llu err:%d", fid_,
                 status.code());
    } else {
      VORN_ERROR(Cidcache,
                 "SendReqToTRELGw: Error in CidCache.GetTrelGWBinding %llu.%llu.%llu err:%d", fid_,
                 status.code());
    }
  }

  void Sending(PeerName peer) const {
    if (callback_form_) {
      VORN_DEBUG(Client, ">SendReqToTRELGw: 38.%d fid %llu.%llu.%llu gateway %s", procedure_, fid_,
                 peer);
    } else {
      VORN_DEBUG(Cidcache, ">SendReqToTRELGw: gateway %s 38.%d fid %llu.%llu.%llu", peer,
                 procedure_, fid_);
    }
  }

  void Retrying(PeerName peer, Status status) const {
    if (callback_form_) {
      VORN_DEBUG(Client, "SendReqToTRELGw: TRELGw %s RPC error%s(%lld) failed", peer, status);
    } else {
      VORN_DEBUG(Cidcache, "SendReqToTRELGw: RPC to TRELGw %s failed with error%s(%lld)", peer,
                 status);
    }
  }

  void RefreshFailed(Status status) const {
    VORN_TRACE_WITH(WriteTrace, callback_form_ ? Module::Client : Module::Cidcache,
                    TraceLevel::kError, "SendReqToTRELGw: RPC error%s(%lld) to TRELGw failed",
                    status);
  }

  void Failed(PeerName peer, Status status) const {
    if (callback_form_) {
      VORN_ERROR(Client, "Got response from gateway %s for procid %lld err %lld cid %lld", peer,
                 procedure_, status.code(), fid_.cid);
    } else {
      VORN_ERROR(Cidcache, "Got response from gateway %s, procid %d cid %u err %d", peer,
                 procedure_, fid_.cid, status.code());
    }
  }

  void Succeeded(PeerName peer) const {
    if (callback_form_) {
      VORN_DEBUG(ProfileRpc, "Profile: TrelGWRPC proc %d FID %u.%u.%u error %d took %ld msec to %s",
                 procedure_, fid_, 0, ElapsedMs(), peer);
      VORN_DEBUG(Client, "<SendReqToTRELGw: Success 38.%d fid %llu.%llu.%llu gateway %s",
                 procedure_, fid_, peer);
    } else {
      VORN_DEBUG(Cidcache, "<SendReqToTRELGw: %s 38.%d fid %u.%u.%u err %d", peer, procedure_, fid_,
                 0);
      VORN_DEBUG(ProfileRpc, "Profile: TrelGWRPC %s proc %d FID %u.%u.%u took %ld msec error %d",
                 peer, procedure_, fid_, ElapsedMs(), 0);
    }
  }

 private:
  // If profiling was off when the request began there is no start time, and the result is 0.
  int64_t ElapsedMs() const { return start_ms_ ? Clock::NowMs() - *start_ms_ : 0; }

  const Fid fid_;
  const uint16_t procedure_;
  // Determined once, so that all lines about a request use the same wording and module.
  const bool callback_form_ = InCallbackForm();
  std::optional<int64_t> start_ms_;
};

}  // namespace

Status SendReqToTRELGw(VorClient& client, const Fid& fid, uint16_t procedure,
                       const RpcMessage& request, RpcMessage* reply, const CallOptions& options) {
  const GatewayLog log(fid, procedure);
  Result<RpcBinding*> gateway = GetTrelGWBinding(client, fid.cid);
  if (!gateway.ok()) {
    log.NoGateway(gateway.status());
    return gateway.status();
  }

  // A reply payload may go to a placing callback or to a given buffer; either one turns the
  // time-out off. The flag is joined to the procedure number for the send alone, as the status
  // lookup below needs the bare number.
  const bool takes_payload = options.place_payload || !options.reply_payload.empty();
  const uint16_t flags = takes_payload ? kNoTimeoutBit : 0;
  // A failed refresh makes `gateway` not ok, which ends the loop and leads to the RefreshFailed
  // line below. The counters live through the whole request and are not reset when the gateway
  // changes.
  for (int retries = 0, refusals = 0; gateway.ok();
       gateway = RefreshTrelGWBinding(client, fid.cid, *gateway)) {
    const PeerName peer{*gateway};
    log.Sending(peer);
    // Without this, fields from an earlier attempt could remain in the reply when the next send
    // fails.
    reply->Clear();
    const Status sent = RpcThr::SendRequest(*gateway, TRELGatewayServerProgramId, procedure | flags,
                                            &request, reply, options);
    const Status status = sent.ok() ? GetRespStatusTRELGwReq(procedure, *reply) : sent;
    if (status.ok()) {
      log.Succeeded(peer);
      return status;
    }

    // When the call went through, ENODEV alone is worth another gateway: 25 refusals are followed
    // up and the 26th is returned. When it did not, each failure uses up a retry, except a request
    // too large to send, which would fail the same way again and ends at once.
    const bool again = sent.ok() ? status == ENODEV && ++refusals <= kMaxRefusals
                                 : !TooLargeToSend(sent) && ++retries <= kMaxRetries;
    if (!again) {
      log.Failed(peer, status);
      return status;
    }
    log.Retrying(peer, status);
    // Only a transport failure waits; after a refusal the next gateway is asked immediately. A
    // wait cut short by the client's stop flag ends the request with ECANCELED.
    if (!sent.ok() && !Sleep(kRetryPause, &client.stop_flag())) return Status(ECANCELED);
  }
  log.RefreshFailed(gateway.status());
  return gateway.status();
}

}  // namespace vorn::fs
