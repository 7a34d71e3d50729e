#include "cldb/server_bindings.h"

#include <netinet/in.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "base/trace.h"
#include "cldb/cache_context.h"
#include "proto/common.pb.h"
#include "proto/security.pb.h"
#include "rpc/rpc_thr.h"

namespace vorn::fs {
namespace {

constexpr uint16_t kFirstLocalYfsPort = 5660;
constexpr uint16_t kLastLocalYfsPort = 5691;

// Marks the binding of a tiering gateway.
constexpr uint32_t kBindingTierGateway = 0x100;

class Bucketer {
 public:
  Bucketer(const Server& server, int ip_type_flags, bool use_single_yfs_port)
      : server_(server),
        wants_internal_((ip_type_flags & kInternalAddresses) != 0),
        wants_external_((ip_type_flags & kExternalAddresses) != 0),
        single_port_(use_single_yfs_port) {}

  IPs Run() {
    if (wants_internal_ || server_.externalips_size() == 0) {
      AddMainPorts();
      if (!single_port_) AddSecondaryPorts();
    }
    if (wants_external_ && server_.externalips_size() > 0) AddExternalAddresses();
    std::erase_if(buckets_, [](const IPsBucket& bucket) { return bucket.port == 0; });
    return std::move(buckets_);
  }

 private:
  // A client from outside takes a server's own addresses for external ones.
  int own_kind() const {
    return wants_external_ && !wants_internal_ ? kExternalAddresses : kInternalAddresses;
  }

  // A fifth pair of port and kind takes over the first bucket.
  IPsBucket& portIdx(uint16_t port, int kind) {
    auto bucket = std::ranges::find_if(buckets_, [&](const IPsBucket& candidate) {
      return (candidate.port == 0 || candidate.port == port) && candidate.flags == kind;
    });
    if (bucket == buckets_.end()) {
      const bool full = buckets_.size() == kMaxBindingsPerServer;
      bucket = full ? buckets_.begin() : buckets_.emplace(buckets_.end());
    }
    bucket->port = port;
    bucket->flags = kind;
    return *bucket;
  }

  static void Append(IPsBucket& bucket, const IpAddr& address) {
    if (address.isValid() && bucket.ips.size() < RpcBinding::kMaxAddresses) {
      bucket.ips.push_back(address);
    }
  }

  // `port_position` is 0 for the main port, and counts on through the secondary ones.
  void AddOwnAddress(IPsBucket& bucket, const IPAddress& record, int port_position) const {
    const IpAddr address = IpAddr::From(record);
    Append(bucket, address);
    bucket.rdmaPort =
        port_position < server_.rdmaports_size() ? server_.rdmaports(port_position) : 0;
    VORN_DEBUG(Cidcache, "%s: %s ip %s port %u rdmaport %u", "bucketIps",
               own_kind() == kExternalAddresses ? "external" : "internal", address, bucket.port,
               bucket.rdmaPort);
  }

  void AddMainPorts() {
    for (const IPAddress& record : server_.ips()) {
      main_port_ = record.port();
      AddOwnAddress(portIdx(main_port_, own_kind()), record, 0);
    }
  }

  void AddSecondaryPorts() {
    for (int i = 0; i < server_.secondaryports_size(); ++i) {
      IPsBucket& bucket = portIdx(server_.secondaryports(i), own_kind());
      for (const IPAddress& record : server_.ips()) AddOwnAddress(bucket, record, i + 1);
    }
  }

  void AddExternalAddresses() {
    const int ports =
        wants_internal_ ? 1 + server_.secondaryports_size() : server_.externalports_size();
    const int rounds = std::min(single_port_ ? 1 : server_.externalports_size(), ports);
    for (int round = 0; round < rounds; ++round) {
      IPsBucket& bucket = portIdx(ExternalPort(round), own_kind());
      for (const IPAddress& record : server_.externalips()) {
        const IpAddr address = IpAddr::From(record);
        Append(bucket, address);
        VORN_DEBUG(Cidcache, "%s: external ip %s port %u ", "bucketIps", address, bucket.port);
      }
      bucket.flags |= kExternalAddresses;
    }
  }

  // A client that reaches both kinds finds the external addresses on the internal ports.
  uint16_t ExternalPort(int round) const {
    if (!wants_internal_) return server_.externalports(round);
    return round == 0 ? main_port_ : server_.secondaryports(round - 1);
  }

  const Server& server_;
  const bool wants_internal_;
  const bool wants_external_;
  const bool single_port_;
  uint16_t main_port_ = 0;
  IPs buckets_;
};

IPs BucketsFor(const CacheContext& context, const Server& server) {
  return bucketIps(server, context.ip_type_flags(), context.options().use_single_yfs_port);
}

// Spreads the peers over the RPC threads in the order in which they are first bound, so that as
// many peers as there are threads take a thread each: the ids and ports that a cluster hands out
// say nothing of how they fall on the threads. The same peer must always get the same one, or it
// would get a second binding.
int InstanceFor(uint64_t server_id, const IPsBucket& bucket) {
  const uint64_t peer = server_id != 0 ? server_id : std::ranges::min(bucket.ips).hash();
  static std::mutex mutex;
  static auto* const turns = new std::map<std::pair<uint64_t, uint16_t>, size_t>;
  size_t turn = 0;
  {
    const std::lock_guard lock(mutex);
    turn = turns->try_emplace({peer, bucket.port}, turns->size()).first->second;
  }
  return static_cast<int>(turn % static_cast<size_t>(std::max(RpcThr::numRpcThrServers(), 1)));
}

RpcBinding* BindingFor(const CacheContext& context, uint64_t peer_id, const IPsBucket& bucket,
                       uint32_t more_flags = 0) {
  return RpcBinding::GetBindingTo({.ips = bucket.ips,
                                   .port = bucket.port,
                                   .cluster_name = context.cluster_name(),
                                   .peer_id = peer_id,
                                   .flags = bucket.flags | kBindingLocated | more_flags,
                                   .instance = InstanceFor(peer_id, bucket)});
}

std::vector<RpcBinding*> GatewayBindings(const CacheContext& context, const GatewayInfo& gateway) {
  Server server;
  *server.mutable_ips() = gateway.ips();
  *server.mutable_secondaryports() = gateway.secondaryports();
  *server.mutable_externalips() = gateway.externalips();
  *server.mutable_externalports() = gateway.externalports();

  std::vector<RpcBinding*> bindings;
  for (const IPsBucket& bucket : BucketsFor(context, server)) {
    if (bucket.ips.empty()) continue;
    for (const IpAddr& address : bucket.ips) {
      VORN_DEBUG(Cidcache, "QGW:%s Creating binding for ip [%s]:%u binding(%d)",
                 "GetBindingToTrelGw", address, bucket.port, bindings.size());
    }
    RpcBinding* const binding = BindingFor(context, gateway.gwid(), bucket, kBindingTierGateway);
    if (binding != nullptr) bindings.push_back(binding);
  }
  return bindings;
}

Result<RpcBinding*> LocalBinding(const CacheContext& context, uint16_t port,
                                 ServerKeyType key_type) {
  RpcBinding* const binding = RpcBinding::GetBindingTo({.ips = {IpAddr::V4(INADDR_LOOPBACK)},
                                                        .port = port,
                                                        .cluster_name = context.cluster_name(),
                                                        .key_type = key_type,
                                                        .flags = kBindingLocated});
  if (binding == nullptr) return Status(ENODEV);
  return binding;
}

}  // namespace

IPs bucketIps(const Server& server, int ip_type_flags, bool use_single_yfs_port) {
  return Bucketer(server, ip_type_flags, use_single_yfs_port).Run();
}

std::vector<RpcBinding*> GetBindingTo(const CacheContext& context, uint32_t cid,
                                      const Server& server) {
  std::vector<RpcBinding*> bindings;
  for (const IPsBucket& bucket : BucketsFor(context, server)) {
    if (bucket.ips.empty()) continue;
    for (const IpAddr& address : bucket.ips) {
      VORN_DEBUG(Cidcache, "GetBindingTo: add ip [%s]:%u", address, bucket.port);
    }
    RpcBinding* const binding = BindingFor(context, server.serverid(), bucket);
    if (binding == nullptr) continue;
    if (bucket.rdmaPort != 0) binding->SetRdmaPort(bucket.rdmaPort);
    bindings.push_back(binding);
  }
  if (bindings.empty()) {
    VORN_DEBUG(Cidcache, "No ports to cid %u ip %s", cid,
               server.ips_size() > 0 ? IpAddr::From(server.ips(0)) : IpAddr());
  }
  return bindings;
}

std::vector<RpcBinding*> GetBindingToTrelGw(const CacheContext& context, const Server& server) {
  if (!server.has_trelgwinfo()) return {};
  return GatewayBindings(context, server.trelgwinfo());
}

RpcBinding* GetNewTrelGatewayBinding(const CacheContext& context, const GatewayInfo& gateway) {
  const std::vector<RpcBinding*> bindings = GatewayBindings(context, gateway);
  RpcBinding* const first = bindings.empty() ? nullptr : bindings.front();
  VORN_DEBUG(Cidcache, "Binding Info: %lx", reinterpret_cast<uintptr_t>(first));
  if (first != nullptr) {
    VORN_DEBUG(Cidcache, "Binding Info:  peerId:%lu flag:%lu", gateway.gwid(), first->flags());
  }
  return first;
}

void LogServerSizes(uint32_t cid, const Server& server) {
  VORN_DEBUG(Cidcache,
             "cid %u serverid 0x%x ips_size %d secondaryports_size %d externalips_size %d", cid,
             server.serverid(), server.ips_size(), server.secondaryports_size(),
             server.externalips_size());
}

void PrintServerInfo(const CacheContext& context, uint32_t cid, const Server& server) {
  if (!TraceEnabled(Module::Cidcache, TraceLevel::kDebug)) return;
  const IPs buckets = BucketsFor(context, server);
  LogServerSizes(cid, server);
  for (size_t i = 0; i < buckets.size(); ++i) {
    const IPsBucket& bucket = buckets[i];
    VORN_DEBUG(Cidcache, "cid %u ips_idx %d ipsCount %d port %d ip %s", cid, i, bucket.ips.size(),
               bucket.port, bucket.ips.empty() ? IpAddr() : bucket.ips.front());
  }
}

Result<RpcBinding*> GetLocalYfsBinding(const CacheContext& context, uint16_t port) {
  if (port < kFirstLocalYfsPort || port > kLastLocalYfsPort) return Status(EINVAL);
  return LocalBinding(context, port, ServerKey);
}

Result<RpcBinding*> GetLocalServiceBinding(const CacheContext& context, uint16_t port) {
  return LocalBinding(context, port, YfsUtilKey);
}

}  // namespace vorn::fs
