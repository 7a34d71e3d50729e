#include "cldb/cldb_addresses.h"

namespace vorn::fs {

size_t CldbIpPortInfo::NumAddrs() const {
  size_t count = 0;
  for (const Host& host : hosts) count += host.addrs.size();
  return count;
}

CldbIpPortInfo PopulateCldbIpPortInfo(const std::vector<CLDBHost>& hosts) {
  CldbIpPortInfo info;
  for (const CLDBHost& host : hosts) info.hosts.push_back({host.addrs, host.port});
  return info;
}

CldbIpPortInfo PopulateOneIpPortInfoOfCldb(const IpAddr& address, uint16_t port) {
  CldbIpPortInfo info;
  info.hosts.push_back({{address}, port});
  return info;
}

CldbIpPortInfo GetClusterHostPorts(const ClusterConfEntry* entry) {
  return entry != nullptr ? PopulateCldbIpPortInfo(entry->cldbHosts) : CldbIpPortInfo();
}

}  // namespace vorn::fs
