#include "cldb/cldb_nodes.h"

#include <algorithm>

#include "base/trace.h"
#include "cldb/cache_context.h"
#include "proto/cldb.pb.h"

namespace vorn::fs {
namespace {

using Nodes = google::protobuf::RepeatedPtrField<IPPort>;

constexpr size_t kMaxAddressesPerNode = 32;

std::vector<IpAddr> AddressesOf(const IPPort& node) {
  std::vector<IpAddr> addresses;
  for (const int32_t number : node.ips()) addresses.push_back(IpAddr::V4(number));
  for (const IpAddrMsg& message : node.hostipaddrs()) {
    if (const IpAddr address = IpAddr::From(message); address.isValid()) {
      addresses.push_back(address);
    }
  }
  addresses.resize(std::min(addresses.size(), kMaxAddressesPerNode));
  return addresses;
}

void LogPlainAddress(const IpAddr& address, int port, int kind) {
  if (kind == kInternalAddresses) {
    VORN_INFO(Cidcache, "%s ip %s(internal ipv4) port %d ", "GetClientClass", address, port);
  } else {
    VORN_INFO(Cidcache, "%s ip %s (external ipv4) port %d ", "GetClientClass", address, port);
  }
}

void LogHostAddress(const IpAddr& address, int port, int kind) {
  VORN_INFO(Cidcache, "%s: ip %s (%s ipv%d) port %d ", "GetClientClass", address,
            kind == kInternalAddresses ? "internal" : "external", address.isIpv6() ? 6 : 4, port);
}

// `kind` if the cluster table lists one of the nodes, else 0.
int KindIfListed(const Nodes& nodes, int kind, const CidCacheOwner& owner) {
  bool listed = false;
  for (const IPPort& node : nodes) {
    int position = 0;
    for (const IpAddr& address : AddressesOf(node)) {
      const auto log = position++ < node.ips_size() ? LogPlainAddress : LogHostAddress;
      log(address, node.port(), kind);
      listed |= owner.ClusterContainsIP(address, node.port());
    }
  }
  return listed ? kind : 0;
}

class NodeListBuilder {
 public:
  // Adds the reachable head of `nodes`, or their unreachable tail.
  void Add(const Nodes& nodes, int num_unreachable, int kind, bool reachable) {
    const int boundary = nodes.size() - num_unreachable;
    const int end = reachable ? boundary : nodes.size();
    for (int i = reachable ? 0 : boundary; i < end; ++i) {
      if (kind == kInternalAddresses) AddExtraPorts(nodes[i], reachable);
      AddEntry(nodes[i], nodes[i].port(), reachable);
      ++numCldbHosts_;
    }
  }

  CldbNodeList Take() { return std::move(list_); }

 private:
  void AddExtraPorts(const IPPort& node, bool reachable) {
    for (const int32_t port : node.values3()) {
      if (reachable) {
        VORN_DEBUG(Cidcache, "Additional CLDB Port received:%d ", port);
      } else {
        VORN_DEBUG(Cidcache, "Additional Unreachable CLDB Port received:%d ", port);
      }
      AddEntry(node, port, reachable);
    }
    if (reachable) {
      VORN_DEBUG(Cidcache, "CLDB Default Port received:%d ", node.port());
    } else {
      VORN_DEBUG(Cidcache, "CLDB Unreachable Default Port received:%d ", node.port());
    }
  }

  void AddEntry(const IPPort& node, int32_t port, bool reachable) {
    if (list_.entries.size() == CldbTabSz) return;
    list_.entries.push_back(
        {AddressesOf(node), static_cast<uint16_t>(port), numCldbHosts_, reachable});
  }

  CldbNodeList list_;
  int numCldbHosts_ = 0;
};

int CountExtraPorts(const Nodes& nodes) {
  for (const IPPort& node : nodes) {
    if (node.values3_size() > 0) return std::min<int>(node.values3_size(), CldbTabSz - 1);
  }
  return 0;
}

}  // namespace

cldb::ContainerRootLookupRequest NewRootLookupRequest() {
  cldb::ContainerRootLookupRequest request;
  request.add_featuresets(VornClusterDefaults::default_instance().featureset62());
  request.set_flagnine(true);
  return request;
}

int GetClientClass(const cldb::ContainerRootLookupResponse& reply, const CidCacheOwner& owner) {
  int kinds = KindIfListed(reply.ipports(), kInternalAddresses, owner);
  kinds |= KindIfListed(reply.externalipports(), kExternalAddresses, owner);
  return kinds != 0 ? kinds : kInternalAddresses;
}

std::optional<CldbNodeList> ReadCldbNodes(const cldb::ContainerRootLookupResponse& reply,
                                          int client_class) {
  if (reply.unreachableipports_size() > reply.ipports_size() ||
      reply.unreachableextipports_size() > reply.externalipports_size()) {
    return std::nullopt;
  }
  NodeListBuilder builder;
  for (const bool reachable : {true, false}) {
    if ((client_class & kInternalAddresses) != 0) {
      builder.Add(reply.ipports(), reply.unreachableipports_size(), kInternalAddresses, reachable);
    }
    if ((client_class & kExternalAddresses) != 0) {
      builder.Add(reply.externalipports(), reply.unreachableextipports_size(), kExternalAddresses,
                  reachable);
    }
  }
  CldbNodeList list = builder.Take();
  list.numAdditionalIpPorts = CountExtraPorts(reply.ipports());
  return list;
}

}  // namespace vorn::fs
