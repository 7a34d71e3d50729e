#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/ip_addr.h"
#include "base/status.h"

namespace vorn::fs {

class CacheContext;
class GatewayInfo;
class RpcBinding;
class Server;

// The addresses of a server that share a port and a kind, and hence a binding.
struct IPsBucket {
  uint16_t port = 0;
  std::vector<IpAddr> ips;  // At most 16; further ones are dropped.
  uint16_t rdmaPort = 0;
  int flags = 0;  // kInternalAddresses, kExternalAddresses
};

inline constexpr size_t kMaxBindingsPerServer = 4;

// At most kMaxBindingsPerServer buckets, each with a port.
using IPs = std::vector<IPsBucket>;

// Groups the addresses that a client with these flags can use.
IPs bucketIps(const Server& server, int ip_type_flags, bool use_single_yfs_port);

// One binding for each bucket; none for a server without a usable address. `cid` is for the log.
std::vector<RpcBinding*> GetBindingTo(const CacheContext& context, uint32_t cid,
                                      const Server& server);

// The same for the tiering gateway that the server's record names, if it names one.
std::vector<RpcBinding*> GetBindingToTrelGw(const CacheContext& context, const Server& server);

// A gateway's first binding; null if it has no usable address.
RpcBinding* GetNewTrelGatewayBinding(const CacheContext& context, const GatewayInfo& gateway);

// These log at DEBUG: the lengths of its lists, and those with its buckets.
void LogServerSizes(uint32_t cid, const Server& server);
void PrintServerInfo(const CacheContext& context, uint32_t cid, const Server& server);

// The file server on this machine. EINVAL for a port outside 5660 to 5691.
Result<RpcBinding*> GetLocalYfsBinding(const CacheContext& context, uint16_t port);

// Another service on this machine.
Result<RpcBinding*> GetLocalServiceBinding(const CacheContext& context, uint16_t port);

}  // namespace vorn::fs
