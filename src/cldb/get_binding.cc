// How a CidCache chooses the server for a request.

#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "dispatch/backoff.h"

namespace vorn::fs {
namespace {

using Access = ContainerCache::Access;

constexpr int kSoftMountTries = 3;
constexpr int kLongestBackoffSecs = 15;
constexpr int kShortestFailoverPauseMs = 100;
constexpr int kLongestFailoverPauseMs = 500;
constexpr Seconds kPauseWithoutCldb{5};

Result<Access> FillEntry(CidCache& cache, const char* function, uint32_t cid,
                         const FillOptions& options) {
  VORN_TRY(cache.context().CheckRunning());
  Result<Access> access = cache.containers().AllocateAndFillEntry(cid, options);
  if (!access.ok()) {
    VORN_ERROR(Cidcache, "%s failed, could not allocate entry for cid %llu, in cidcache", function,
               cid);
  }
  return access;
}

Result<ServerIndex> ServerAtPosition(const Access& access, int position) {
  const std::vector<CidCacheEntry::Slot>& slots = access.entry->servers;
  if (position < 0 || static_cast<size_t>(position) >= slots.size()) {
    VORN_ERROR(Cidcache, "ServerIndex %d is invalid Number of servers %d", position, slots.size());
    return Status(EINVAL);
  }
  const ServerIndex server = slots[position].server;
  if (!access.servers.IsAlive(server)) {
    VORN_ERROR(Cidcache, "Server with index: %d is not alive", server);
    return Status(ENODEV);
  }
  VORN_DEBUG(Cidcache, "Index in server tab is: %d", server);
  return server;
}

// kNoServer when there is none for now.
Result<ServerIndex> ChooseServer(const Access& access, const BindingOptions& options) {
  if (options.position) return ServerAtPosition(access, *options.position);
  const ServerIndex server = GetServerIndex(*access.entry, access.servers, options.is_update);
  if (server != kNoServer || !options.no_hard_mount) return server;
  const ServerIndex master = access.entry->master;
  VORN_DEBUG(Cidcache, "No server found! Trying master %u", master);
  return access.servers.IsValid(master) ? master : kNoServer;
}

// Gives the CLDB the chance to name another master. Fails only when asking again cannot help.
Status ReportDeadMaster(CidCache& cache, const char* function, Access access) {
  const uint32_t cid = access.entry->cid;
  const ServerIndex master = access.entry->master;
  const ServerBinding failed = {access.servers.PickBinding(master, cid), master};
  access.lock.unlock();

  if (const Status status = cache.ReportNodeFailure(cid, failed); IsTicketFailure(status)) {
    return status;
  }
  VORN_INFO(Cidcache, "RandomMilliBackoff in function %s at %d min %llu max %llu", function,
            __LINE__, kShortestFailoverPauseMs, kLongestFailoverPauseMs);
  CldbRandomBackoff(kShortestFailoverPauseMs, kLongestFailoverPauseMs, cache.context().stop());
  return Status::Ok();
}

// Makes the next try ask the CLDB.
void DropEntry(Access access) { access.entries.RemoveAndDeleteUnlocked(access.entry->cid); }

void BackOff(CidCache& cache, int tries, bool hard_mount) {
  const int step = tries % kLongestBackoffSecs + 1;
  VORN_INFO(Cidcache, "Backoff in function %s at %d numTries %d hardMount %d", "GetBinding",
            __LINE__, step, hard_mount);
  CldbBackoff(step, hard_mount, cache.context().stop());
}

Status CheckHasCldbs(CidCache& cache) {
  if (cache.context().options().fixed_server || cache.cldb().HasCldbs()) return Status::Ok();
  VORN_ERROR(Cidcache, "GetBinding failed, numCldbBindings_ is 0");
  Sleep(kPauseWithoutCldb, cache.context().stop());
  cache.cldb().RereadNow();
  return Status(EPERM);
}

Status CheckCid(const char* function, uint32_t cid) {
  if (cid != 0) return Status::Ok();
  VORN_ERROR(Cidcache, "%s failed, req for invalid cid 0", function);
  return Status(EINVAL);
}

}  // namespace

Result<ServerBinding> CidCache::GetBinding(uint32_t cid, const BindingOptions& options) {
  VORN_DEBUG(Cidcache, "GetBinding: for cid %lld isUpd %lld", cid, options.is_update);
  context_.NoteActivity();
  VORN_TRY(CheckHasCldbs(*this));
  VORN_TRY(CheckCid("GetBinding", cid));
  cid = snapshots_.ServingCid(cid);

  const FillOptions fill = {.is_update = options.is_update,
                            .no_hard_mount = options.no_hard_mount,
                            .keep_cldb_order = options.position.has_value()};
  const auto endless = [&] { return hard_mount() && !options.no_hard_mount; };
  for (int tries = 0; tries < kSoftMountTries || endless(); ++tries) {
    VORN_ASSIGN(Access access, FillEntry(*this, "GetBinding", cid, fill));
    VORN_ASSIGN(const ServerIndex server, ChooseServer(access, options));
    if (server != kNoServer) {
      RpcBinding* const binding = access.servers.PickBinding(server, cid);
      VORN_DEBUG(Cidcache, "binding: %s is being used for cid:%u", PeerName{binding}, cid);
      return ServerBinding{binding, server};
    }
    if (options.is_update && access.entry->master != kNoServer) {
      VORN_TRY(ReportDeadMaster(*this, "GetBinding", std::move(access)));
    } else {
      DropEntry(std::move(access));
      BackOff(*this, tries, endless());
    }
  }
  return Status(ENODEV);
}

Result<std::vector<RpcBinding*>> CidCache::GetAllBindings(uint32_t cid, bool is_update) {
  VORN_DEBUG(Cidcache, "GetAllBindings: for cid %lld isUpd %lld", cid, is_update);
  VORN_TRY(CheckCid("GetAllBindings", cid));
  for (;;) {
    VORN_ASSIGN(Access access, FillEntry(*this, "GetAllBindings", cid, {.is_update = is_update}));
    const ServerIndex server = GetServerIndex(*access.entry, access.servers, is_update);
    if (server != kNoServer) return access.servers[server].rpcBinding;
    if (!is_update) {
      DropEntry(std::move(access));
    } else if (access.entry->master != kNoServer) {
      VORN_TRY(ReportDeadMaster(*this, "GetAllBindings", std::move(access)));
    } else {
      return Status(ENODEV);
    }
  }
}

}  // namespace vorn::fs
