#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/ip_addr.h"
#include "config/clusters_file.h"

namespace vorn::fs {

// The addresses of a cluster's CLDBs.
struct CldbIpPortInfo {
  struct Host {
    std::vector<IpAddr> addrs;
    uint16_t port = 0;
  };

  // 0 means that the cluster cannot be reached.
  size_t NumAddrs() const;

  std::vector<Host> hosts = {};
  int numAdditionalIpPorts = 0;  // Every host also listens on this many ports above its own.
};

CldbIpPortInfo PopulateCldbIpPortInfo(const std::vector<CLDBHost>& hosts);
CldbIpPortInfo PopulateOneIpPortInfoOfCldb(const IpAddr& address, uint16_t port);

// Empty for a null entry.
CldbIpPortInfo GetClusterHostPorts(const ClusterConfEntry* entry);

}  // namespace vorn::fs
