#include "cldb/container_entry.h"

#include <algorithm>

#include "base/clock.h"
#include "base/trace.h"
#include "cldb/cache_settings.h"
#include "cldb/cldb_call.h"

namespace vorn::fs {
namespace {

using Slot = CidCacheEntry::Slot;

constexpr int64_t kDenialHoldsSecs = 60;

bool IsUsable(const Slot& slot, const ServerTable& servers) {
  return servers.IsAlive(slot.server) && !slot.RecentlyDenied();
}

// After a failover the replicas may lag behind the new master.
bool SticksToMaster(CidCacheEntry& entry, ServerTable& servers) {
  if (!entry.masterFailover) return false;
  const Slot* const master = entry.SlotOf(entry.master);
  if (Clock::WallSeconds() - entry.fillTime >= onMasterFailoverTimeout ||
      (master != nullptr && master->RecentlyDenied())) {
    VORN_DEBUG(Cidcache, "Reset onMasterFailover for cid: %llu", entry.cid);
    entry.masterFailover = false;
    return false;
  }
  if (entry.master == kNoServer) {
    VORN_DEBUG(Cidcache, "OnMasterFailover set for cid: %u stick to master", entry.cid);
  } else {
    const PeerName peer{servers.PickBinding(entry.master, entry.cid)};
    VORN_DEBUG(Cidcache, "OnMasterFailover set for cid: %u stick to master: %s", entry.cid, peer);
  }
  return true;
}

}  // namespace

bool Slot::RecentlyDenied() const {
  return enodevTime != 0 && Clock::WallSeconds() - enodevTime < kDenialHoldsSecs;
}

Slot* CidCacheEntry::SlotOf(ServerIndex server) {
  const auto found = std::ranges::find(servers, server, &Slot::server);
  return found != servers.end() ? &*found : nullptr;
}

ServerIndex GetServerIndex(CidCacheEntry& entry, ServerTable& servers, bool is_update) {
  if (!SticksToMaster(entry, servers) && !is_update) {
    for (const Slot& slot : entry.servers) {
      if (IsUsable(slot, servers)) return slot.server;
    }
  }
  return servers.IsAlive(entry.master) ? entry.master : kNoServer;
}

bool ShouldRemoveEntry(const CidCacheEntry& entry, const ServerTable& servers, bool is_update,
                       ServerIndex failed) {
  if (entry.servers.empty()) return true;
  if (is_update && (entry.master == failed || !servers.IsAlive(entry.master))) return true;
  return entry.enodevSeen && std::ranges::none_of(entry.servers, [&](const Slot& slot) {
           return slot.enodevTime == 0 && servers.IsAlive(slot.server);
         });
}

int CountUsableServers(const CidCacheEntry& entry, const ServerTable& servers) {
  return static_cast<int>(std::ranges::count_if(
      entry.servers, [&](const Slot& slot) { return IsUsable(slot, servers); }));
}

}  // namespace vorn::fs
