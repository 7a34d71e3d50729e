#include "cldb/container_cache.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/trace.h"
#include "cldb/cldb_client.h"
#include "cldb/container_lookup.h"
#include "cldb/populate_entry.h"
#include "cldb/volume_roots.h"
#include "proto/cldb.pb.h"
#include "rpc/rpc_binding.h"

namespace vorn::fs {
namespace {

void MarkBindings(const CidCacheEntry& entry, const ServerTable& servers) {
  for (const CidCacheEntry::Slot& slot : entry.servers) {
    for (RpcBinding* binding : servers[slot.server].rpcBinding) binding->SetAllowImpersonation();
  }
}

void ApplyMarks(CidCacheEntry& entry, const RecordOptions& options) {
  if (!options.is_mirror) {
    VORN_DEBUG(Cidcache, "ismirror unset for cid %llu", entry.cid);
    entry.mirror = false;
  }
  if (options.master_failover) {
    VORN_DEBUG(Cidcache, "Setting OnMasterFailover for Cid: %llu", entry.cid);
    entry.masterFailover = true;
  }
}

}  // namespace

bool checkCInfoSanity(uint32_t cid, const cldb::ContainerInfo& record, bool need_master) {
  if (record.aservers_size() == 0) {
    VORN_ERROR(Cidcache, "No servers found for cid %lld in received cInfo", cid);
    return false;
  }
  if (need_master && !record.has_mserver()) {
    VORN_ERROR(Cidcache, "No master found for cid %llu in received cInfo", cid);
    return false;
  }
  if (std::none_of(record.aservers().begin(), record.aservers().end(),
                   [](const Server& server) { return server.ips_size() > 0; })) {
    VORN_ERROR(Cidcache, "Received cInfo has %d aservers with no ips for cid: %llu",
               record.aservers_size(), cid);
    return false;
  }
  return true;
}

Result<ContainerCache::Access> ContainerCache::AllocateAndFillEntry(uint32_t cid,
                                                                    const FillOptions& options) {
  VORN_DEBUG(Cidcache, ">allocate and fill for cid %llu, isUpd %lld", cid, options.is_update);
  bool filled_here = false;
  bool dropped_once = false;
  for (;;) {
    Access access = Lock();
    access.entry = entries_.Use(cid);
    if (access.entry != nullptr) {
      VORN_DEBUG(Cidcache, "Found valid entry for cid %llu, numSer %lld", cid,
                 access.entry->servers.size());
      if (filled_here || !options.is_update || access.entry->master != kNoServer) return access;
      VORN_TRY(DropMasterless(cid, &dropped_once));
    }
    access.lock.unlock();

    // Whoever only waited looks again: after a failure it is the next one's turn to ask.
    filled_here = false;
    const Status status = fills_.Do(cid, [&] {
      filled_here = Lock().entries.Lookup(cid) == nullptr;
      return filled_here ? Fill(cid, options) : Status::Ok();
    });
    if (filled_here) VORN_TRY(status);
  }
}

Status ContainerCache::DropMasterless(uint32_t cid, bool* dropped_once) {
  entries_.RemoveAndDeleteUnlocked(cid);
  if (std::exchange(*dropped_once, true)) {
    VORN_ERROR(Cidcache, "No master found for cid %llu even after retry", cid);
    return Status(ENODEV);
  }
  VORN_DEBUG(Cidcache, "No master found for cid %llu in the cached centry, retry container lookup",
             cid);
  return Status::Ok();
}

Status ContainerCache::Fill(uint32_t cid, const FillOptions& options) {
  cldb::ContainerInfo record;
  const Status status = LookUpContainer(cldb_, cid, options, &record);
  if (status == ENOENT) volumes_.RemoveVolumeEntryForCid(cid);
  VORN_TRY(status);

  const Access access = Lock();
  const RecordOptions how = {.caller = "ContainerLookup",
                             .keep_cldb_order = options.keep_cldb_order};
  return Status(Populate(cid, record, how) != nullptr ? 0 : ENODEV);
}

CidCacheEntry* ContainerCache::Populate(uint32_t cid, const cldb::ContainerInfo& record,
                                        const RecordOptions& options) {
  CidCacheEntry& entry = entries_.LookupOrCreate(cid);
  const bool keep = !entry.servers.empty() && (options.keep_existing || entry.permanent);
  if (!keep) {
    PopulateEntry(entry, servers_, record, options, cldb_.context(), topology_.value_or(""));
  }
  if (!entry.servers.empty()) return &entry;
  entries_.RemoveAndDeleteUnlocked(cid);
  return nullptr;
}

RpcBinding* ContainerCache::AddContainerInfo(uint32_t cid, const cldb::ContainerInfo& record,
                                             const RecordOptions& options) {
  if (!checkCInfoSanity(cid, record, options.use_master)) return nullptr;
  // Takes its turn after a lookup that is under way, whose answer may be the older one.
  std::optional<RpcBinding*> stored;
  const auto store = [&] {
    stored = Store(cid, record, options);
    return Status::Ok();
  };
  while (!stored) fills_.Do(cid, store).IgnoreError();
  return *stored;
}

RpcBinding* ContainerCache::Store(uint32_t cid, const cldb::ContainerInfo& record,
                                  const RecordOptions& options) {
  if (options.src_cluster) {
    VORN_DEBUG(Cidcache, "Setting srcCluster %s, Cid %llu", *options.src_cluster, cid);
  }
  const Access access = Lock();
  CidCacheEntry* const entry = Populate(cid, record, options);
  if (entry == nullptr) return nullptr;
  ApplyMarks(*entry, options);
  if (options.mark_bindings) MarkBindings(*entry, servers_);
  const ServerIndex server = options.use_master ? entry->master : entry->servers.front().server;
  return server != kNoServer ? servers_[server].rpcBinding.front() : nullptr;
}

RpcBinding* ContainerCache::AddEntryForCid(uint32_t cid, uint64_t volume_id, const Server& server,
                                           bool use_master) {
  cldb::ContainerInfo record;
  record.set_volumeid(static_cast<int32_t>(volume_id));
  Server* const only = record.add_aservers();
  *only->mutable_ips() = server.ips();
  *only->mutable_secondaryports() = server.secondaryports();
  *record.mutable_mserver() = *only;
  if (server.ips_size() > 0) {
    VORN_DEBUG(Cidcache, "%s: ip: %s port: %u for cid: %u", "AddEntryForCid",
               IpAddr::From(server.ips(0)), server.ips(0).port(), cid);
  }
  return AddContainerInfo(cid, record,
                          {.caller = "cidCacheInit",
                           .use_master = use_master,
                           .mark_bindings = true,
                           .check_bindings = false});
}

RpcBinding* ContainerCache::AddEntriesForCid(uint32_t cid, std::span<const ServerAddress> addresses,
                                             bool use_master, const char* caller) {
  cldb::ContainerInfo record;
  for (const ServerAddress& address : addresses) {
    VORN_DEBUG(Cidcache, "%s: ip %s port %u for cid %u", "AddEntriesForCid", address.ip,
               address.port, cid);
    IPAddress* const ip = record.add_aservers()->add_ips();
    address.ip.toIPAddress(ip);
    ip->set_port(address.port);
  }
  if (!addresses.empty()) *record.mutable_mserver() = record.aservers(0);
  return AddContainerInfo(cid, record,
                          {.caller = caller, .use_master = use_master, .check_bindings = false});
}

void ContainerCache::RemoveEntryForCid(uint32_t cid) {
  {
    const Access access = Lock();
    const CidCacheEntry* entry = access.entries.Find(cid);
    if (entry != nullptr && entry->noDelete) return;
    access.entries.RemoveAndDeleteUnlocked(cid);
  }
  volumes_.RemoveVolumeEntryForCid(cid);
}

void ContainerCache::SetNoDelete(uint32_t cid, bool no_delete) {
  const Access access = Lock();
  if (CidCacheEntry* entry = access.entries.Find(cid)) entry->noDelete = no_delete;
}

Result<ContainerCache::Access> ContainerCache::FillForQuery(uint32_t cid) {
  Result<Access> access = AllocateAndFillEntry(cid);
  if (!access.ok()) {
    VORN_ERROR(Cidcache, "GetBinding failed, could not allocate entry for cid %llu, in cidcache",
               cid);
  }
  return access;
}

Result<uint64_t> ContainerCache::GetVolIdForCid(uint32_t cid) {
  VORN_ASSIGN(Access access, FillForQuery(cid));
  if (access.entry->volumeId != 0) return access.entry->volumeId;
  access.lock.unlock();

  cldb::ContainerLookupResponse reply;
  Status status = getContainerInfo(cldb_, {&cid, 1}, &reply);
  if (status.ok() && reply.containers_size() == 0) status = Status(ENODEV);
  if (!status.ok()) {
    VORN_ERROR(Cidcache, "Getting VolId for cid %u err %d", cid, status.code());
    return status;
  }
  const int64_t volume_id = reply.containers(0).volumeid();
  SetVolIdForCid(cid, volume_id);
  return volume_id;
}

Result<bool> ContainerCache::IsMirror(uint32_t cid) {
  VORN_ASSIGN(const Access access, FillForQuery(cid));
  return access.entry->mirror;
}

Result<std::vector<ServerAddress>> ContainerCache::GetIpPortsForCid(uint32_t cid) {
  VORN_ASSIGN(const Access access, AllocateAndFillEntry(cid));
  std::vector<ServerAddress> addresses;
  for (const CidCacheEntry::Slot& slot : access.entry->servers) {
    const RpcBinding* const binding = servers_[slot.server].rpcBinding.front();
    addresses.push_back({binding->GetPeerIp(), binding->port()});
  }
  return addresses;
}

void ContainerCache::SetVolIdForCid(uint32_t cid, uint64_t volume_id) {
  const Access access = Lock();
  if (CidCacheEntry* const entry = entries_.Lookup(cid)) entry->volumeId = volume_id;
}

bool ContainerCache::IsSnapOrMirror(uint32_t cid) {
  const Access access = Lock();
  const CidCacheEntry* const entry = entries_.Lookup(cid);
  return entry != nullptr && (entry->snapshot || entry->mirror);
}

int ContainerCache::ValidNumFileServers(uint32_t cid) {
  const Access access = Lock();
  const CidCacheEntry* const entry = entries_.Lookup(cid);
  return entry != nullptr ? CountUsableServers(*entry, servers_) : 0;
}

RpcBinding* ContainerCache::GetBindingAt(ServerIndex index) {
  const Access access = Lock();
  if (servers_.Contains(index)) return servers_[index].rpcBinding.front();
  VORN_ERROR(Cidcache, "GetBindingAt called with idx %d number of servers is %d-%d", index,
             servers_.count(), servers_.invalid_server_count());
  return nullptr;
}

void ContainerCache::setMyTopology(std::string_view topology) {
  const Access access = Lock();
  topology_ = topology;
  topologyTime_ = Clock::WallSeconds();
}

std::string ContainerCache::topology() {
  const Access access = Lock();
  return topology_.value_or("");
}

bool ContainerCache::NeedsTopology() {
  const Access access = Lock();
  return !topology_ || HasExpired(topologyTime_);
}

}  // namespace vorn::fs
