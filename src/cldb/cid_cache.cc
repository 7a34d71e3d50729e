#include "cldb/cid_cache.h"

#include <utility>

#include "base/random.h"
#include "base/trace.h"
#include "proto/common.pb.h"
#include "proto/security.pb.h"
#include "rpc/rpc_thr.h"
#include "security/security.h"

namespace vorn::fs {
namespace {

// Services on this machine know the user by the key of the cluster's ticket.
void SetUserKeyAsYfsUtilKey(const std::string& cluster) {
  Security& security = Security::GetSecurityInstance();
  if (!security.cluster_options().IsSecurityEnabled(cluster)) return;
  TicketAndKey ticket;
  if (security.keys().GetKey(YfsUtilKey).ok()) {
    VORN_DEBUG(Cidcache, "YfsUtilKey is already set for cluster %s", cluster);
  } else if (!security.GetTicketAndKeyForCluster(ServerKey, cluster, &ticket).ok()) {
    VORN_DEBUG(Cidcache, "Failed to get ticketAndKey for cluster %s", cluster);
  } else if (!security.keys().SetKey(YfsUtilKey, ticket.userkey().key()).ok()) {
    VORN_DEBUG(Cidcache, "Failed to set YfsUtilKey for cluster %s", cluster);
  } else {
    VORN_DEBUG(Cidcache, "YfsUtilKey is set for cluster %s", cluster);
  }
}

}  // namespace

CidCache::CidCache(CidCacheOwner& owner, CidCacheOptions options)
    : context_(owner, std::move(options)) {}

void CidCache::CreateCache() {
  const std::vector<IpAddr> local_ips = RpcThr::GetLocalIpAddresses();
  if (local_ips.empty()) {
    VORN_ERROR(Cidcache, "CidCache::CreateCache No local IP addresses found, check VORN_SUBNETS");
    return;
  }
  containers_.Lock().servers.SetClientSeeds(static_cast<uint32_t>(local_ips.front().hash()),
                                            static_cast<uint32_t>(RandomU64()));
}

Result<uint32_t> CidCache::Init(std::string_view root_volume_name, const CldbIpPortInfo& cldbs) {
  if (cldbs.hosts.empty()) {
    VORN_ERROR(Cidcache, "Cluster's CLDB ip/port not provided, error EAGAIN");
    return Status(EAGAIN);
  }
  CreateCache();
  SetUserKeyAsYfsUtilKey(context_.cluster_name());
  cldb_.InitCldbBindings(cldbs);

  const Result<VolumeRoot> root = GetCidForVolume(
      root_volume_name,
      {.link_type = VolLinkAttrTypeMirror, .init_lookup = true, .want_cldb_info = true});
  if (root.ok()) {
    context_.set_hard_mount(!disableHardMount);
  } else {
    VORN_DEBUG(Cidcache, "Lookup of volume %s failed, error %s(%lld): ", root_volume_name,
               root.status());
  }
  VORN_ASSIGN(const MemoryThresholds limits, MemoryThresholds::FromSettings());
  memory_watch_.set_thresholds(limits);
  VORN_TRY(root);
  return root->cid;
}

void CidCache::Init(uint32_t root_cid, const Server& server, const CldbIpPortInfo& cldbs) {
  CreateCache();
  context_.set_hard_mount(true);
  const RpcBinding* const binding =
      containers_.AddEntryForCid(root_cid, /*volume_id=*/0, server, /*use_master=*/true);
  VORN_INFO(Cidcache, "yfs binding (%s)", PeerName{binding});
  if (binding != nullptr && context_.options().fixed_server) {
    containers_.Lock().entries.Find(root_cid)->permanent = true;
  }
  if (!cldbs.hosts.empty()) cldb_.InitCldbBindings(cldbs);
}

bool CidCache::IsServerAlive(ServerIndex server) {
  return context_.options().fixed_server || containers_.Lock().servers.IsAlive(server);
}

Result<ContainerHosts> CidCache::GetHostsPortsForCid(uint32_t cid, bool want_master) {
  VORN_ASSIGN(
      const ContainerCache::Access access,
      containers_.AllocateAndFillEntry(snapshots_.ServingCid(cid), {.is_update = want_master}));
  const auto describe = [&](ServerIndex index) {
    const ServerTabEntry& server = access.servers[index];
    return HostPort{server.hostName, server.rpcBinding.front()->port()};
  };
  ContainerHosts hosts;
  for (const CidCacheEntry::Slot& slot : access.entry->servers) {
    if (access.servers[slot.server].hostName.empty()) continue;
    hosts.servers.push_back(describe(slot.server));
  }
  if (access.entry->master != kNoServer) hosts.master = describe(access.entry->master);
  return hosts;
}

}  // namespace vorn::fs
