#include "cldb/tier_gateways.h"

#include <algorithm>

#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "cldb/reply_status.h"
#include "proto/cldb.pb.h"

namespace vorn::fs {
namespace {

constexpr int kGatewayProcedures[] = {cldb::ContainerLookupProc,
                                      cldb::VolumePropertiesLookupProc,
                                      cldb::VolumeContainersMapProc,
                                      cldb::FileServerRegisterProc,
                                      cldb::FileServerHeartbeatProc,
                                      cldb::AlarmUpdateProc,
                                      cldb::UpdateTaskStatusProc,
                                      cldb::GetTierEncryptionKeyProc,
                                      cldb::GetTierVolumePropertiesProc,
                                      cldb::ContainerGroupAssignProc,
                                      cldb::ContainerGroupLookupProc,
                                      cldb::ECTierGatewayReportProc,
                                      cldb::VolumeTierGatewayProc,
                                      cldb::EcClientReportProc,
                                      cldb::SlaveGatewayStatusProc,
                                      cldb::TrelGwFcrProc,
                                      cldb::CGReportProc};

constexpr CldbRetryRules kGatewayRules = {.give_up = {.no_answer = EAGAIN, .not_ready = EAGAIN},
                                          .unserved = CldbRetryRules::Unserved::kFinalAfterPause,
                                          .esrch_count = CldbRetryRules::EsrchCount::kAll,
                                          .esrch_limit = CldbRetryRules::EsrchLimit::kThirdTry};

int TRELGwGetRespStatus(uint16_t procedure, const RpcMessage& reply) {
  return std::ranges::count(kGatewayProcedures, procedure) != 0 ? GetRpcStatus(reply) : 0;
}

void LogTry(const CldbClient& cldb, uint16_t procedure, const CldbTry& attempt) {
  if (!attempt.IsOutcome()) return;
  VORN_DEBUG(Cidcache, "SendReqToCLDB to CLDB: %s proc %u, status %lldhardMount_: %d", attempt.peer,
             procedure, attempt.error.code(), attempt.hard_mount);
  if (attempt.event == CldbTry::Event::kNoAnswer) {
    VORN_ERROR(Cidcache, "RPC to CLDB %s, error %s(%lld)", attempt.peer, attempt.error);
  } else if (attempt.status != 0 &&
             attempt.num_tries <= static_cast<int>(cldb.CopyOfList().size())) {
    VORN_ERROR(Cidcache, "RPC to CLDB %s, proc %u returned status %lld", attempt.peer, procedure,
               attempt.status);
  }
}

// A gateway that waits longer between heartbeats is taken for dead.
Seconds HeartbeatPause(int num_tries, bool hard_mount) {
  constexpr Seconds kPause(1);
  VORN_DEBUG(Cidcache,
             "CldbMinBackOff for TRELGateway: numTries: %lld, isHardMount: %lld, Sleeping for %lld "
             "seconds",
             num_tries, hard_mount, kPause.count());
  return kPause;
}

Result<ContainerCache::Access> EntryWithGateways(CidCache& cache, uint32_t cid, const char* who) {
  VORN_DEBUG(Cidcache, "QGW:%s: for cid %lld", who, cid);
  if (cid == 0) {
    VORN_ERROR(Cidcache, "%s failed, req for invalid cid 0", who);
    return Status(EINVAL);
  }
  cid = cache.snapshots().ServingCid(cid);
  Result<ContainerCache::Access> access =
      cache.containers().AllocateAndFillEntry(cid, {.need_trel_gw = true, .no_hard_mount = true});
  if (!access.ok()) {
    VORN_ERROR(Cidcache, "%s failed, could not allocate entry for cid %llu, in cidcache", who, cid);
  }
  return access;
}

bool IsUsable(const GatewayInfo* gateway) {
  if (gateway == nullptr || !gateway->has_gwid()) {
    VORN_DEBUG(Cidcache, "QGW:has no gwId");
    return false;
  }
  const auto id = static_cast<int64_t>(gateway->gwid());
  if (id <= 0) {
    VORN_DEBUG(Cidcache, "QGW:has gwId: %d", id);
    return false;
  }
  const IPAddress& first = gateway->ips().empty() ? IPAddress::default_instance() : gateway->ips(0);
  VORN_DEBUG(Cidcache, "QGW:gwIp: %s port: %u gwId: %lld", IpAddr::From(first), first.port(), id);
  return true;
}

}  // namespace

Result<std::vector<GatewayInfo>> GetTrelGatewayInfo(CidCache& cache, uint32_t cid,
                                                    size_t capacity) {
  const Result<ContainerCache::Access> access = EntryWithGateways(cache, cid, "GetTrelGatewayInfo");
  if (!access.ok()) return Status(cid == 0 ? EINVAL : EFAULT);

  const CidCacheEntry& entry = *access->entry;
  VORN_DEBUG(Cidcache, "QGW:For cid:%u, numServesrs: %d, trel gws: ", entry.cid,
             entry.servers.size());
  std::vector<GatewayInfo> gateways;
  for (const CidCacheEntry::Slot& slot : entry.servers) {
    if (gateways.size() == capacity) break;
    const GatewayInfo* const gateway = access->servers[slot.server].trelGwInfo.get();
    if (IsUsable(gateway)) gateways.push_back(*gateway);
  }
  return gateways;
}

Result<ServerBinding> GetTrelGwBinding(CidCache& cache, uint32_t cid, uint64_t gateway_id) {
  VORN_ASSIGN(const ContainerCache::Access access,
              EntryWithGateways(cache, cid, "GetTrelGwBinding"));
  const CidCacheEntry& entry = *access.entry;
  for (const CidCacheEntry::Slot& slot : entry.servers) {
    const GatewayInfo* const gateway = access.servers[slot.server].trelGwInfo.get();
    if (gateway != nullptr && gateway->has_gwid() && gateway->gwid() == gateway_id) {
      return ServerBinding{access.servers.PickTrelGwBinding(slot.server, entry.cid), slot.server};
    }
  }
  VORN_DEBUG(Cidcache, "QGW:NO trel gw binding for cid: %u.", entry.cid);
  return ServerBinding();
}

Status TRELGwSendReqToCLDB(CldbClient& cldb, uint16_t procedure, const RpcMessage& request,
                           RpcMessage* reply, bool use_master) {
  CldbCall call = {.function = "TRELGwSendReqToCLDB",
                   .ticket_subject = "RPC to CLDB",
                   .procedure = procedure,
                   .target = use_master ? CldbTarget::kMaster : CldbTarget::kCurrent,
                   .request = &request,
                   .reply = reply,
                   .status = [&] { return TRELGwGetRespStatus(procedure, *reply); },
                   .rules = kGatewayRules,
                   .report = [&](const CldbTry& attempt) { LogTry(cldb, procedure, attempt); }};
  if (procedure == cldb::FileServerHeartbeatProc) call.rules.own_pause = HeartbeatPause;
  return cldb.Call(call).result();
}

bool IsRetriableError(int error) { return error != 0 && error != ENOSYS; }

Status GetECVolTierProps(CldbClient& cldb, uint64_t tier_id, cldb::TierLookupResponse* reply) {
  cldb::TierLookupRequest request;
  VORN_TRY(cldb.context().owner().AddCredentials(request.mutable_creds()));
  request.set_tierid(static_cast<int32_t>(tier_id));
  return cldb.SendReqToCLDBWithErrorHandling(kCldbProgram, cldb::TierLookupProc, request, reply,
                                             CldbTarget::kCurrent, LookupStatusField(*reply));
}

}  // namespace vorn::fs
