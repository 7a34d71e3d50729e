#include "cldb/cache_dump.h"

#include "base/trace.h"
#include "cldb/cldb_call.h"
#include "cldb/container_cache.h"

namespace vorn::fs {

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
      VORN_ERROR(Cidcache, "cid %u binding 0x%llu serverIdx %d", cid,
                 reinterpret_cast<uintptr_t>(binding), access.servers.IndexOf(binding));
    }
  }
}

}  // namespace vorn::fs
