/*
 * Answers debugging requests about a location cache: it copies entries, servers and CLDB slots
 * into replies, marks single ones as stale, or writes an entry to the trace. Functions that touch
 * containers or servers hold the container cache's lock through an Access object for as long as
 * they use its pointers. The CLDB list is copied first and read without that lock.
 */
#include "cldb/cache_dump.h"

#include "base/clock.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "proto/clientdebug.pb.h"
#include "rpc/rpc_binding.h"

namespace vorn::fs {
namespace {

constexpr ServerIndex kFixedServer = 1;

template <typename Info>
void FillAddress(const RpcBinding& binding, Info* info) {
  binding.GetPeerIp().toIpAddrMsg(info->mutable_hostipaddr());
  info->set_port(binding.port());
}

// Only the first binding's address is reported, though all are counted. The server must have at
// least one binding, and the caller must hold the lock behind the table.
void FillServerEntry(const ServerTable& servers, ServerIndex index, ServerEntryInfo* info) {
  const ServerTabEntry& server = servers[index];
  info->set_serveridx(index);
  info->set_valid(server.valid);
  info->set_numbindings(server.rpcBinding.size());
  FillAddress(*server.rpcBinding.front(), info);
}

void FillCldbEntry(const CldbList& list, size_t index, CldbEntryInfo* info) {
  const CldbList::Slot& slot = list.slots()[index];
  info->set_cldbidx(index);
  info->set_invalidtime(slot.invalTime);
  // An invalid slot leaves the field unset instead of setting it to 0.
  if (!slot.IsInvalid(Clock::WallMs())) info->set_valid(1);
  // A slot may have no binding yet, and then the reply carries no address for it.
  if (slot.binding != nullptr) FillAddress(*slot.binding, info);
}

}  // namespace

Status FillCidInfo(CidCache& cache, uint32_t cid, GetCidInfoResponse* reply) {
  const ContainerCache::Access access = cache.containers().Lock();
  const CidCacheEntry* entry = access.entries.Find(cid);
  if (entry == nullptr) return Status(ENOENT);

  reply->set_cid(cid);
  reply->set_filled(1);  // An entry exists only once it is.
  reply->set_filltime(entry->fillTime);
  // An entry can lack a master; the reply then has no master info but still lists the servers.
  if (entry->master != kNoServer) {
    FillServerEntry(access.servers, entry->master, reply->mutable_masterinfo());
  }
  for (const CidCacheEntry::Slot& slot : entry->servers) {
    FillServerEntry(access.servers, slot.server, reply->add_servers());
  }
  return Status::Ok();
}

// The entry and its servers stay in the cache; only the fill time is cleared.
Status ResetCidCacheEntry(CidCache& cache, uint32_t cid) {
  const ContainerCache::Access access = cache.containers().Lock();
  CidCacheEntry* entry = access.entries.Find(cid);
  if (entry == nullptr) return Status(ENOENT);
  entry->fillTime = 0;
  return Status::Ok();
}

Status InvalidateServerEntry(CidCache& cache, uint32_t index) {
  const auto server = static_cast<ServerIndex>(index);
  // With a fixed server there is no other to fail over to, so its entry is refused as if it did
  // not exist.
  if (server == kFixedServer && cache.context().options().fixed_server) return Status(ENOENT);

  const ContainerCache::Access access = cache.containers().Lock();
  if (!access.servers.IsValid(server)) return Status(ENOENT);
  access.servers.Invalidate(server);
  return Status::Ok();
}

// Slot 0 stands for the whole list, so the first slot cannot be asked for alone. With three CLDBs,
// 2 returns one slot, 0 returns all three plus the master and the current one, and 3 gives ENOENT.
Status FillCldbInfo(CidCache& cache, int slot, GetCldbInfoResponse* reply) {
  const CldbList list = cache.cldb().CopyOfList();
  if (slot != 0) {
    if (slot < 0 || static_cast<size_t>(slot) >= list.size()) return Status(ENOENT);
    FillCldbEntry(list, slot, reply->add_cldbs());
    return Status::Ok();
  }

  // An empty list has no current slot to report, so the reply stays empty and the call still
  // succeeds.
  if (list.size() == 0) return Status::Ok();
  if (const std::optional<size_t> master = list.master_index()) {
    FillCldbEntry(list, *master, reply->mutable_mastercldbinfo());
  }
  FillCldbEntry(list, list.current_index(), reply->mutable_curcldbinfo());
  for (size_t index = 0; index < list.size(); ++index) {
    FillCldbEntry(list, index, reply->add_cldbs());
  }
  return Status::Ok();
}

// The dump is traced at error level because that is the default level of the Cidcache module, so
// it appears without any change of settings.
void DumpCidInfo(ContainerCache& cache, uint32_t cid) {
  const ContainerCache::Access access = cache.Lock();
  const CidCacheEntry* entry = access.entries.Lookup(cid);
  if (entry == nullptr) {
    VORN_ERROR(Cidcache, "No entries found for cid %u in the cidcache", cid);
    return;
  }

  VORN_ERROR(Cidcache, "cid %u numservers %u ", cid, entry->servers.size());
  for (const CidCacheEntry::Slot& slot : entry->servers) {
    const ServerTabEntry& server = access.servers[slot.server];
    VORN_ERROR(Cidcache, "serverIdx %d valid %d alive %d", slot.server, server.valid,
               server.downSince == 0);
    for (const RpcBinding* binding : server.rpcBinding) {
      VORN_ERROR(Cidcache, "peer %s cid %u", PeerName{binding}, cid);
      // The index is looked up again from the binding, so the trace shows whether it agrees with
      // the server that the entry names.
      VORN_ERROR(Cidcache, "cid %u binding 0x%llu serverIdx %d", cid,
                 reinterpret_cast<uintptr_t>(binding), access.servers.IndexOf(binding));
    }
  }
}

}  // namespace vorn::fs
