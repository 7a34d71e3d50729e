#pragma once

#include <string_view>
#include <vector>

#include "base/ip_addr.h"
#include "rpc/rpc_settings.h"

namespace vorn::fs {

class LocalAddresses;

// Where this process is reached from behind address translation.
struct ExternalAddresses {
  // From VORN_EXTERNAL, leaving out the addresses that are our own anyway.
  static ExternalAddresses FromEnvironment(const LocalAddresses& local, int instance);

  std::vector<IpAddr> ips;
  ExternalPorts ports;
  uint16_t port = 0;  // of this instance; 0 for none
};

// Reads "address,address;port,port:port,port": at most 16 addresses, then a group of ports for each
// dispatch set. What does not fit is ignored. False when something is no address or no number.
bool ExtractExternalIPs(std::string_view text, std::vector<IpAddr>* ips, ExternalPorts* ports);

}  // namespace vorn::fs
