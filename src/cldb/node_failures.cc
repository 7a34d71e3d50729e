// What a CidCache does about a server that has failed a request.

#include "base/clock.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "cldb/server_bindings.h"
#include "proto/cldb.pb.h"
#include "rpc/rpc_binding.h"

namespace vorn::fs {
namespace {

using Request = cldb::ContainerOnFileServerFailRequest;
using Reply = cldb::ContainerOnFileServerFailResponse;

class FailureReport {
 public:
  FailureReport(CidCache& cache, uint32_t cid, const ServerBinding& failed)
      : cache_(cache), cid_(cid), failed_(failed), server_{failed.binding} {}

  Status Run() {
    VORN_ASSIGN(const Request request, NewRequest());
    const CldbOutcome outcome = Send(request);
    cldb_ = outcome.peer;
    const Status result = outcome.result();
    if (result.ok()) {
      ApplyNewMaster();
    } else if (outcome.status == EAGAIN) {
      ApplyStillAlive();
    } else {
      if (cldb_.binding != nullptr) LogGivingUp(result);
      return result;
    }
    return Status::Ok();
  }

 private:
  Result<Request> NewRequest() const {
    const IpAddr address = failed_.binding->GetPeerIp();
    if (!address.isValid()) {
      VORN_ERROR(Cidcache, "ReportNodeFailure failed, GetPeer error for cid: %llu", cid_);
      return Status(EPERM);
    }
    VORN_DEBUG(Cidcache, "%s: server: %s for cid: %u", "ReportNodeFailure", address, cid_);
    Request request;
    request.set_cid(static_cast<int32_t>(cid_));
    address.toIPAddress(request.mutable_fileserver());
    request.mutable_fileserver()->set_port(failed_.binding->port());
    VORN_TRY(cache_.context().owner().AddCredentials(request.mutable_creds()));
    request.set_serverid(failed_.binding->peer_id());
    request.set_iptype(cache_.context().getIPType());
    request.set_flagthirtythree(true);
    return request;
  }

  CldbOutcome Send(const Request& request) {
    return cache_.cldb().Call({
        .function = "ReportNodeFailure",
        .ticket_subject = "ReportNodeFailure RPC",
        .procedure = cldb::ContainerOnFileServerFailProc,
        .target = CldbTarget::kMaster,
        .request = &request,
        .reply = &reply_,
        .status = StatusField(reply_),
        .rules = {.give_up = {.no_answer = EAGAIN, .not_master = EAGAIN},
                  .esrch_count = CldbRetryRules::EsrchCount::kAll,
                  .needs_binding = true},
        .report = [this](const CldbTry& attempt) { LogTry(attempt); },
    });
  }

  // The CLDB agrees that the server is gone.
  void ApplyNewMaster() {
    if (!reply_.has_container()) {
      VORN_ERROR(Cidcache,
                 "ReportNodeFailure: cid: %llu, server: %s, CLDB: %s, no container info from cldb",
                 cid_, server_, cldb_);
      return;
    }
    cache_.RemoveServer(cid_, /*is_update=*/true, failed_.server);
    if (reply_.container().has_mserver()) LogNewMaster();
    StoreRecord("ReportNodeFailure");
  }

  // The CLDB still hears from the server.
  void ApplyStillAlive() {
    if (MasterBinding() != nullptr) {
      StoreRecord("ReportNodeFailure(EAGAIN)");
    } else if (reply_.container().has_mserver()) {
      VORN_INFO(Cidcache, "ReportNodeFailure: invalid cinfo.mserver received");
      PrintServerInfo(cache_.context(), cid_, reply_.container().mserver());
    }
    VORN_DEBUG(Cidcache, "ReportNodeFailure: received EAGAIN marking %s alive has cinfo %d",
               server_, reply_.has_container());
    const ContainerCache::Access access = cache_.containers().Lock();
    if (access.servers.IsValid(failed_.server)) access.servers[failed_.server].downSince = 0;
  }

  const RpcBinding* MasterBinding() const {
    if (!reply_.container().has_mserver()) return nullptr;
    const auto bindings = GetBindingTo(cache_.context(), cid_, reply_.container().mserver());
    return bindings.empty() ? nullptr : bindings.front();
  }

  void StoreRecord(const char* caller) {
    cache_.containers().AddContainerInfo(cid_, reply_.container(),
                                         {.caller = caller, .master_failover = true});
  }

  void LogTry(const CldbTry& attempt) const {
    const bool answered = attempt.event == CldbTry::Event::kAnswer;
    if (attempt.MustMoveOn()) {
      LogFailedTry(attempt.peer, attempt.failure());
    } else if (answered && attempt.status == ESRCH) {
      VORN_DEBUG(Cidcache,
                 "ReportNodeFailure failed for server: %s CLDB %s, error: ESRCH for cid: %llu",
                 server_, attempt.peer, cid_);
    } else if (answered) {
      VORN_DEBUG(Cidcache,
                 "ReportNodeFailure failed for server: %s CLDB: %s, error: %lld for cid: %llu",
                 server_, attempt.peer, 0, cid_);
    }
  }

  void LogFailedTry(PeerName cldb, Status failure) const {
    if (cldb.binding == nullptr) {
      VORN_ERROR(Cidcache, "ReportNodeFailure failed for server: %s, error %s(%lld) for cid %llu",
                 server_, failure, cid_);
      return;
    }
    VORN_ERROR(Cidcache,
               "ReportNodeFailure failed for server: %s CLDB: %s with error %lld for cid %llu",
               server_, cldb, failure.code(), cid_);
    VORN_ERROR(Cidcache, "ReportNodeFailure failed for server: %s, error  %s(%lld) for cid %llu",
               server_, failure, cid_);
  }

  void LogNewMaster() const {
    const PeerName master{MasterBinding()};
    if (master.binding == nullptr) {
      VORN_DEBUG(Cidcache,
                 "ReportNodeFailure: server: %s, CLDB: %s cid :%llu, cannot parse new master",
                 server_, cldb_, cid_);
      return;
    }
    VORN_DEBUG(Cidcache, "ReportNodeFailure of server: %s to CLDB: %s for cid:%llu", server_, cldb_,
               cid_);
    VORN_DEBUG(Cidcache, "ReportNodeFailure: allocated new master: %s for cid:%llu", master, cid_);
  }

  void LogGivingUp(Status result) const {
    VORN_ERROR(Cidcache,
               "ReportNodeFailure failed to CLDB: %s, error %s(%lld),Could not allocate new master "
               "for cid %llu",
               cldb_, result, cid_);
  }

  CidCache& cache_;
  const uint32_t cid_;
  const ServerBinding failed_;
  const PeerName server_;
  PeerName cldb_;
  Reply reply_;
};

}  // namespace

Status CidCache::ReportNodeFailure(uint32_t cid, const ServerBinding& failed) {
  return FailureReport(*this, cid, failed).Run();
}

void CidCache::RemoveServer(uint32_t cid, bool is_update, ServerIndex server) {
  VORN_DEBUG(Cidcache, "RemoveServer: cid %u isUpd %d serverId %d", cid, is_update, server);
  cid = snapshots_.ServingCid(cid);
  const ContainerCache::Access access = containers_.Lock();
  CidCacheEntry* const entry = access.entries.Find(cid);
  if (entry == nullptr || entry->permanent || entry->SlotOf(server) == nullptr) return;

  std::erase_if(entry->servers,
                [&](const CidCacheEntry::Slot& slot) { return slot.server == server; });
  int64_t& down_since = access.servers[server].downSince;
  if (down_since == 0) down_since = Clock::WallSeconds();
  if (ShouldRemoveEntry(*entry, access.servers, is_update, server)) {
    access.entries.RemoveAndDeleteUnlocked(cid);
  }
}

void CidCache::HandleEnodevForCid(uint32_t cid, bool is_update, const ServerBinding& denier) {
  const PeerName peer{denier.binding};
  VORN_DEBUG(Cidcache, "HandleEnodevForCid: Server %s serverId %d cid %u isUpd %d", peer,
             denier.server, cid, is_update);
  snapshots_.RemoveSnapMapEntry(cid);
  const ContainerCache::Access access = containers_.Lock();
  CidCacheEntry* const entry = access.entries.Lookup(cid);
  CidCacheEntry::Slot* const slot = entry != nullptr ? entry->SlotOf(denier.server) : nullptr;
  if (slot == nullptr) return;

  slot->enodevTime = Clock::WallSeconds();
  if (ShouldRemoveEntry(*entry, access.servers, is_update, denier.server)) {
    access.entries.RemoveAndDeleteUnlocked(cid);
    VORN_DEBUG(Cidcache, "HandleEnodevForCid: removed cacheentry Server %s serverId %d cid %u",
               peer, denier.server, cid);
  } else {
    entry->enodevSeen = true;
    VORN_DEBUG(Cidcache,
               "HandleEnodevForCid: set ENODEV in cacheentry, Server %s serverId %d cid %u", peer,
               denier.server, cid);
  }
}

}  // namespace vorn::fs
