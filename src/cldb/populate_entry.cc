#include "cldb/populate_entry.h"

#include <algorithm>
#include <memory>

#include "base/clock.h"
#include "base/topology.h"
#include "base/trace.h"
#include "cldb/cache_context.h"
#include "cldb/cldb_call.h"
#include "cldb/server_bindings.h"
#include "proto/cldb.pb.h"
#include "rpc/rpc_binding.h"

namespace vorn::fs {
namespace {

using Slot = CidCacheEntry::Slot;

constexpr int kMaxServers = CidCacheEntry::kMaxServers;

// The CLDB's word that a server is active overrules the client's own finding after this long.
constexpr int64_t kReviveAfterSecs = 300;

void SetMarks(CidCacheEntry& entry, const cldb::ContainerInfo& record) {
  entry.snapshot = record.has_snapid();
  entry.mirror = record.mirrorcid() != 0;
  entry.volumeId = entry.snapshot ? record.rwvolumeid() : record.volumeid();
  if (entry.mirror) {
    VORN_DEBUG(Cidcache, "PopulateEntry: cid %llu, isMirror 1, mirrorcid %llu", entry.cid,
               record.mirrorcid());
  }
}

// Keeps the master among the servers that an entry has room for.
void CheckAndPopulateMaster(cldb::ContainerInfo* record) {
  if (!record->has_mserver()) return;
  const auto& servers = record->aservers();
  const auto master = std::find_if(servers.begin(), servers.end(), [&](const Server& server) {
    return server.serverid() == record->mserver().serverid();
  });
  const int position = static_cast<int>(master - servers.begin());
  if (master == servers.end() || position < kMaxServers) return;
  record->mutable_aservers()->SwapElements(kMaxServers - 1, position);
  VORN_DEBUG(Cidcache, "Master Server is swapped with last server present in Container Info list");
}

std::string HostNameOf(uint32_t cid, const Server& server) {
  std::string name;
  for (const IPAddress& address : server.ips()) {
    VORN_DEBUG(Cidcache, "%s: the received host IP %s for CID %u", "PopulateEntry",
               IpAddr::From(address), cid);
    if (name.empty()) name = address.hostname();
  }
  return name;
}

void LogNewServer(const char* caller, const std::vector<RpcBinding*>& bindings, ServerIndex index) {
  if (!TraceEnabled(Module::Cidcache, TraceLevel::kInfo)) return;
  for (const RpcBinding* binding : bindings) {
    const std::vector<IpAddr> addresses = binding->Addresses();
    VORN_INFO(Cidcache,
              "PopulateEntry(%s): Adding binding %p with server index %lld for peer with %lld IPs:",
              caller, binding, index, addresses.size());
    for (const IpAddr& address : addresses) {
      VORN_INFO(Cidcache, "PopulateEntry: binding <%p> IP address: %s", binding, address);
    }
  }
}

void LogServerOrder(const CidCacheEntry& entry, const ServerTable& servers) {
  if (!TraceEnabled(Module::Cidcache, TraceLevel::kDebug)) return;
  for (size_t order = 0; order < entry.servers.size(); ++order) {
    const ServerIndex index = entry.servers[order].server;
    const std::vector<IpAddr> addresses = servers[index].rpcBinding.front()->Addresses();
    for (size_t i = 0; i < addresses.size(); ++i) {
      VORN_DEBUG(Cidcache,
                 "PopulateEntry: for CID:%u server order:%d actual serverIdx:%u server Ip[%u]: %s",
                 entry.cid, order, index, i, addresses[i]);
    }
  }
}

void ReviveIfDue(ServerTabEntry& server) {
  if (server.downSince == 0 || Clock::WallSeconds() - server.downSince < kReviveAfterSecs) return;
  VORN_DEBUG(Cidcache, "PopulateEntry: marking %s alive", PeerName{server.rpcBinding.front()});
  server.downSince = 0;
}

bool IsLocal(const ServerTabEntry& server) {
  const RpcBinding* const binding = server.rpcBinding.front();
  return (binding->flags() & kBindingExternalAddresses) == 0 && binding->is_local();
}

class Populator {
 public:
  Populator(CidCacheEntry& entry, ServerTable& servers, const RecordOptions& options,
            const CacheContext& context)
      : entry_(entry), servers_(servers), options_(options), context_(context) {}

  void SetServers(const cldb::ContainerInfo& record) {
    std::vector<Slot> local;
    std::vector<Slot> remote;
    std::vector<Slot> unreachable;
    const int num_reachable = record.aservers_size() - record.unreachableservers_size();
    for (int i = 0; i < std::min(record.aservers_size(), kMaxServers); ++i) {
      const ServerIndex index = Register(record.aservers(i));
      if (index == kNoServer) continue;
      if (i < num_reachable) {
        ReviveIfDue(servers_[index]);
        (IsLocal(servers_[index]) ? local : remote).push_back(SlotFor(index));
      } else {
        unreachable.push_back(SlotFor(index));
      }
    }
    VORN_DEBUG(Cidcache, "PopulateEntry: for CID:%llu local:%lld remote:%lld unreachable:%lld ",
               entry_.cid, local.size(), remote.size(), unreachable.size());
    entry_.servers = std::move(local);
    entry_.servers.insert(entry_.servers.end(), remote.begin(), remote.end());
    entry_.servers.insert(entry_.servers.end(), unreachable.begin(), unreachable.end());
  }

  // So that there is always something to try.
  void ReviveOneIfAllDown() {
    if (entry_.servers.empty() || GetServerIndex(entry_, servers_, false) != kNoServer) return;
    const ServerIndex chosen =
        entry_.master != kNoServer ? entry_.master : entry_.servers[0].server;
    servers_[chosen].downSince = 0;
  }

  void SetMaster(const cldb::ContainerInfo& record) {
    if (!record.has_mserver()) {
      VORN_ERROR(Cidcache, "CLDB did not return master for the cid:%llu", entry_.cid);
      return;
    }
    const std::vector<RpcBinding*> bindings = GetBindingTo(context_, entry_.cid, record.mserver());
    if (!bindings.empty()) entry_.master = servers_.IndexOf(bindings.front());
  }

 private:
  // A refill does not make up for a server's denial.
  Slot SlotFor(ServerIndex index) {
    const Slot* const earlier = entry_.SlotOf(index);
    return earlier != nullptr ? *earlier : Slot{index};
  }

  // The server's slot in the table; kNoServer if it cannot be reached.
  ServerIndex Register(const Server& server) {
    if (server.ips_size() == 0) {
      VORN_ERROR(Cidcache, "ContainerInfo reported with a server with no ips for cid: %llu",
                 entry_.cid);
      return kNoServer;
    }
    std::string host_name = HostNameOf(entry_.cid, server);
    LogServerSizes(entry_.cid, server);
    std::vector<RpcBinding*> bindings = GetBindingTo(context_, entry_.cid, server);
    if (bindings.empty()) return kNoServer;

    const ServerIndex index = SlotWith(std::move(bindings));
    ServerTabEntry& known = servers_[index];
    if (!host_name.empty()) known.hostName = std::move(host_name);
    UpdateTrelGwInfo(index, server);
    return index;
  }

  void UpdateTrelGwInfo(ServerIndex index, const Server& server) {
    std::vector<RpcBinding*> bindings = GetBindingToTrelGw(context_, server);
    VORN_DEBUG(Cidcache, "QGW:Got %d trelgw bindings for cid: %d", bindings.size(), entry_.cid);
    ServerTabEntry& known = servers_[index];
    if (bindings.empty() || (known.trelGwInfo && known.trelGwInfo->has_gwid())) return;

    VORN_DEBUG(Cidcache,
               "QGW:Updating serverTab entry with trelgw info and bindings, serverIdx: %d", index);
    known.trelGwInfo = std::make_shared<const GatewayInfo>(server.trelgwinfo());
    known.trelGwBinding = std::move(bindings);
  }

  ServerIndex SlotWith(std::vector<RpcBinding*> bindings) {
    if (const ServerIndex kept = servers_.Find(bindings); kept != kNoServer) {
      const bool changed = options_.check_bindings && servers_[kept].rpcBinding != bindings;
      if (!changed || IsFixedServer(kept)) return kept;
      servers_.InvalidateServersInBindings(bindings);
    }
    LogNewServer(options_.caller, bindings, servers_.count());
    return servers_.AddServer({.rpcBinding = std::move(bindings)});
  }

  bool IsFixedServer(ServerIndex index) const {
    constexpr ServerIndex kRootCidServerTabIdx = 1;
    return context_.options().fixed_server && index == kRootCidServerTabIdx;
  }

  CidCacheEntry& entry_;
  ServerTable& servers_;
  const RecordOptions& options_;
  const CacheContext& context_;
};

}  // namespace

void PopulateEntry(CidCacheEntry& entry, ServerTable& servers, const cldb::ContainerInfo& record,
                   const RecordOptions& options, const CacheContext& context,
                   std::string_view topology) {
  SetMarks(entry, record);
  cldb::ContainerInfo ordered = record;
  if (!options.keep_cldb_order) Topology::SortActiveServers(&ordered, topology);
  CheckAndPopulateMaster(&ordered);

  Populator populator(entry, servers, options, context);
  populator.SetServers(ordered);
  populator.ReviveOneIfAllDown();
  LogServerOrder(entry, servers);
  populator.SetMaster(ordered);
  if (options.src_cluster) entry.srcCluster = options.src_cluster;
  entry.fillTime = Clock::WallSeconds();
}

}  // namespace vorn::fs
