#include "cldb/container_lookup.h"

#include <utility>

#include "base/trace.h"
#include "cldb/cldb_client.h"
#include "cldb/container_cache.h"
#include "proto/cldb.pb.h"

namespace vorn::fs {
namespace {

Result<cldb::ContainerLookupRequest> NewRequest(const CacheContext& context,
                                                std::span<const uint32_t> cids, bool need_trel_gw) {
  cldb::ContainerLookupRequest request;
  request.mutable_cids()->Add(cids.begin(), cids.end());
  VORN_TRY(context.owner().AddCredentials(request.mutable_creds()));
  request.set_iptype(context.getIPType());
  request.set_needtrelgw(need_trel_gw);
  request.set_flageleven(true);
  return request;
}

void LogFailure(TraceLevel level, PeerName peer, Status failure, uint32_t cid) {
  VORN_TRACE(Cidcache, level, "CLDB %s ContainerLookup RPC failed with error %s(%d) for cid %u",
             peer, failure, cid);
}

TraceLevel FailureLevel(const FillOptions& options) {
  return options.no_hard_mount ? TraceLevel::kDebug : TraceLevel::kError;
}

void ReportFillTry(const CldbTry& attempt, uint32_t cid, const FillOptions& options) {
  if (!attempt.IsOutcome()) return;
  VORN_DEBUG(Cidcache, "Lookup proc to CLDB %s cid %u hardmnt %d return %d", attempt.peer, cid,
             attempt.hard_mount, attempt.error.code());
  if (attempt.event == CldbTry::Event::kNoAnswer) {
    LogFailure(FailureLevel(options), attempt.peer, attempt.error, cid);
  }
}

void ReportBatchTry(const CldbTry& attempt) {
  if (attempt.event == CldbTry::Event::kNoAnswer) {
    VORN_ERROR(Cidcache, "ContainerLookupProc to CLDB %s failed, error %s(%lld)", attempt.peer,
               attempt.error);
  } else if (attempt.SaysTryAgain()) {
    VORN_DEBUG(Cidcache, "GetContainerInfo, cldb %s says try-again with errno %lld", attempt.peer,
               attempt.status);
  }
}

Status CheckAnswer(const CldbOutcome& outcome, const cldb::ContainerLookupResponse& reply,
                   uint32_t cid, const FillOptions& options) {
  const TraceLevel level = FailureLevel(options);
  if (const Status status = outcome.result(); !status.ok()) {
    LogFailure(status == ENOENT ? level : TraceLevel::kError, outcome.peer, status, cid);
    return status;
  }
  const bool has_record = reply.containers_size() > 0;
  if (has_record && options.is_update && !reply.containers(0).has_mserver()) {
    LogFailure(level, outcome.peer, Status::Ok(), cid);
    return Status(ENODEV);
  }
  if (!has_record || reply.containers(0).aservers_size() == 0) {
    VORN_TRACE(Cidcache, level,
               "ContainerLookup failed, cldb returned empty list, no servers found for cid %u, "
               "CLDB: %s",
               cid, outcome.peer);
    return Status(ENODEV);
  }
  return Status::Ok();
}

}  // namespace

Status LookUpContainer(CldbClient& cldb, uint32_t cid, const FillOptions& options,
                       cldb::ContainerInfo* record) {
  const CacheContext& context = cldb.context();
  const bool need_trel_gw = options.need_trel_gw || context.need_trel_gw_info();
  VORN_ASSIGN(const auto request, NewRequest(context, {&cid, 1}, need_trel_gw));
  VORN_DEBUG(Cidcache, "QGW:Requesting trelgw for cid: %d, need trel: %d", cid,
             context.need_trel_gw_info());

  cldb::ContainerLookupResponse reply;
  const CldbOutcome outcome = cldb.Call({
      .function = "AllocateAndFillEntry",
      .ticket_subject = "ContainerLookup RPC",
      .procedure = cldb::ContainerLookupProc,
      .target = need_trel_gw ? CldbTarget::kMaster : CldbTarget::kCurrent,
      .request = &request,
      .reply = &reply,
      .status = StatusField(reply),
      .rules = {.give_up = {.no_answer = EAGAIN, .not_ready = EAGAIN},
                .esrch_count = CldbRetryRules::EsrchCount::kAll,
                .esrch_limit = CldbRetryRules::EsrchLimit::kThirdTry},
      .report = [&](const CldbTry& attempt) { ReportFillTry(attempt, cid, options); },
  });
  VORN_TRY(outcome.error);
  VORN_TRY(CheckAnswer(outcome, reply, cid, options));
  *record = std::move(*reply.mutable_containers(0));
  VORN_DEBUG(Cidcache, "ContainerLookup: CLDB returned %llu servers for cid %llu",
             record->aservers_size(), cid);
  return Status::Ok();
}

Status getContainerInfo(CldbClient& cldb, std::span<const uint32_t> cids,
                        cldb::ContainerLookupResponse* reply) {
  reply->Clear();
  const CacheContext& context = cldb.context();
  VORN_ASSIGN(const auto request, NewRequest(context, cids, context.need_trel_gw_info()));
  const CldbCall call = {
      .function = "getContainerInfo",
      .ticket_subject = "GetContainerInfo",
      .procedure = cldb::ContainerLookupProc,
      .request = &request,
      .reply = reply,
      .status = StatusField(*reply),
      .rules = {.esrch_count = CldbRetryRules::EsrchCount::kAll, .moves_on_server_retry = true},
      .report = ReportBatchTry,
  };
  return cldb.Call(call).result();
}

}  // namespace vorn::fs
