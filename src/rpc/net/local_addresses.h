#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/ip_addr.h"
#include "rpc/net/subnets.h"

namespace vorn::fs {

struct InterfaceAddress {
  std::string interface;
  IpAddr addr;
};

// The IP addresses of the interfaces that are up, in the system's order.
std::vector<InterfaceAddress> ListInterfaceAddresses();

// Which local addresses may be used, and whether that also decides the source of a connection.
struct SubnetRules {
  // From VORN_SUBNETS and VORN_SOURCE_HONOUR_SUBNETS.
  static SubnetRules FromEnvironment();

  std::vector<Subnet> allowed = {};  // empty for all
  bool honour_for_source = false;
};

// The addresses of this machine that the transport uses. They are learnt once, so any thread may
// ask.
class LocalAddresses {
 public:
  LocalAddresses(std::span<const InterfaceAddress> found, SubnetRules rules, bool resolve_names);

  // At most 16, loopback included.
  const std::vector<IpAddr>& all() const { return addresses_; }
  size_t non_loopback_count() const;
  const std::vector<std::string>& hostnames() const { return hostnames_; }

  bool IsLocalIP(const IpAddr& addr) const;
  bool IpInAllowedSubnets(const IpAddr& addr) const {
    return IpInGivenSubnets(addr, rules_.allowed);
  }
  bool HostNameExists(std::string_view name) const;

  // Those under which other machines can reach us.
  std::vector<IpAddr> GetLocalIpAddresses(IpFamily family = AF_UNSPEC) const;

  bool SubnetsGovernSources() const { return rules_.honour_for_source && !rules_.allowed.empty(); }

  // The sources to try for `remote`: first those that share an allowed subnet with it, then the
  // rest, each group in random order.
  std::vector<IpAddr> GetLocalIpSources(const IpAddr& remote) const;

  static bool IsIpOperational(const IpAddr& addr);

 private:
  bool IsUsable(const InterfaceAddress& candidate) const;
  void AddHostname(const IpAddr& addr);

  const SubnetRules rules_;
  std::vector<IpAddr> addresses_;
  std::vector<std::string> hostnames_;
};

}  // namespace vorn::fs
