#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/ip_addr.h"

namespace vorn::fs {

class CidCacheOwner;

namespace cldb {
class ContainerRootLookupRequest;
class ContainerRootLookupResponse;
}  // namespace cldb

// A client keeps at most this many CLDB bindings.
inline constexpr size_t CldbTabSz = 50;

// The CLDB nodes as a CLDB describes them: one entry for each port of each node, at most
// CldbTabSz, the unreachable ones last.
struct CldbNodeList {
  struct Entry {
    std::vector<IpAddr> ips;
    uint16_t port = 0;
    int hostIdx = 0;  // Shared by the ports of one node.
    bool reachable = true;
  };

  std::vector<Entry> entries;
  int numAdditionalIpPorts = 0;
};

// A root lookup with what all of them carry.
cldb::ContainerRootLookupRequest NewRootLookupRequest();

// By which kinds of address (kInternalAddresses, kExternalAddresses) the client knows the CLDBs
// that the reply names; internal if by none.
int GetClientClass(const cldb::ContainerRootLookupResponse& reply, const CidCacheOwner& owner);

// The nodes for a client of that class. None for a reply with more unreachable nodes than nodes.
std::optional<CldbNodeList> ReadCldbNodes(const cldb::ContainerRootLookupResponse& reply,
                                          int client_class);

}  // namespace vorn::fs
