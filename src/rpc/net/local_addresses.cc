/*
 * Finds out which IP addresses of this machine the transport uses and answers questions about
 * them. ListInterfaceAddresses and SubnetRules::FromEnvironment gather the input, and the
 * constructor filters it once into the address and hostname lists. Every later query only reads
 * those lists. Connection sources are built on GetLocalIpAddresses, then put in an order that
 * prefers a subnet shared with the remote.
 */
#include "rpc/net/local_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include <algorithm>
#include <array>

#include "base/environment.h"
#include "base/random.h"
#include "base/socket_addr.h"
#include "rpc/rpc_binding.h"
#include "rpc/rpc_trace.h"

namespace vorn::fs {
namespace {

// Marks the interfaces of addresses that move between machines.
constexpr std::string_view kVirtualInterfaceMark = ":~m";
constexpr size_t kMaxHostnameSize = 255;

const char* TrueOrFalse(bool value) { return value ? "true" : "false"; }

}  // namespace

// An interface with several addresses appears once for each. A failure of the system call gives an
// empty list, the same as a machine with no interface up.
std::vector<InterfaceAddress> ListInterfaceAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    RPC_LOG("%s: %s\n", "getifaddrs", Status::FromErrno());
    return {};
  }
  std::vector<InterfaceAddress> found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // The system also lists interfaces that have no address, with a null pointer that must be
    // tested before the address is read.
    if ((entry->ifa_flags & IFF_UP) == 0 || entry->ifa_addr == nullptr) {
      continue;
    }
    if (const IpAddr addr = IpAddr::From(entry->ifa_addr); addr.isValid()) {
      found.push_back({entry->ifa_name, addr});
    } else {
      RPC_TRACE(5, "RpcServer: Skipping interface %s with unsupported address family: %d\n",
                entry->ifa_name, entry->ifa_addr->sa_family);
    }
  }
  // The entries found hold their own copies of the name and address, so they outlive the system's
  // list.
  freeifaddrs(list);
  return found;
}

SubnetRules SubnetRules::FromEnvironment() {
  SubnetRules rules;
  if (const std::optional<std::string> text = GetEnv("VORN_SUBNETS")) {
    rules.allowed = ExtractSubnets(*text);
  } else {
    RPC_TRACE(3, "RpcServer: No VORN_SUBNETS defined, all subnets allowed\n");
  }
  for (size_t i = 0; i < rules.allowed.size(); ++i) {
    RPC_TRACE(3, "SUBNET[%d]: subnet %s, prefix %d\n", i, rules.allowed[i].base,
              rules.allowed[i].prefix);
  }

  // Only the exact text "true" turns this on; an unset variable or "TRUE" leaves it off. Without
  // allowed subnets it has no effect, as the trace below shows.
  rules.honour_for_source = GetEnv("VORN_SOURCE_HONOUR_SUBNETS") == "true";
  RPC_TRACE(3, "RpcServer: VORN_SOURCE_HONOUR_SUBNETS: %s\n", TrueOrFalse(rules.honour_for_source));
  RPC_TRACE(3, "RpcServer: Filter local sources based on subnets: %s\n",
            TrueOrFalse(rules.honour_for_source && !rules.allowed.empty()));
  return rules;
}

// Takes candidates in the order found, so that order decides which are kept once the limit is
// reached. IsUsable compares each candidate with the addresses already added, so each must be
// appended before the next is tested.
LocalAddresses::LocalAddresses(std::span<const InterfaceAddress> found, SubnetRules rules,
                               bool resolve_names)
    : rules_(std::move(rules)) {
  for (const InterfaceAddress& candidate : found) {
    if (addresses_.size() == RpcBinding::kMaxAddresses || !IsUsable(candidate)) {
      continue;
    }
    RPC_TRACE(3, "RpcServer: Added IP Address[%u]: %s, Interface: %s\n", addresses_.size(),
              candidate.addr, candidate.interface);
    addresses_.push_back(candidate.addr);
    // Loopback addresses are kept but never looked up, so they add no hostname.
    if (resolve_names && !candidate.addr.isLoopBack()) {
      AddHostname(candidate.addr);
    } else {
      RPC_TRACE(5, "RpcServer: Skipping IP: %s, do not populate hostnames or loopback address\n",
                candidate.addr);
    }
  }

  if (non_loopback_count() == 0) {
    RPC_LOG("RpcServer: NO Local IPs. Is VORN_SUBNETS set correctly?");
  } else {
    RPC_TRACE(3, "RpcServer: Found %u IPs with %d hostnames, %d local\n", addresses_.size(),
              hostnames_.size(), non_loopback_count());
  }
}

bool LocalAddresses::IsUsable(const InterfaceAddress& candidate) const {
  const auto& [name, addr] = candidate;
  // The mark may stand anywhere in the name, so "eth0:~m1" is skipped too.
  if (name.find(kVirtualInterfaceMark) != std::string::npos) {
    RPC_TRACE(5, "RpcServer: Skipping virtual interface %s with address family: %d\n", name,
              addr.family());
    return false;
  }
  RPC_TRACE(5, "RpcServer: Adding interface %s with address: %s\n", name, addr);
  RPC_TRACE(5, "\nIP: %s\nDetails:\n%s\n", addr, addr.debugString());

  // Loopback passes whatever the subnets say. Any other address must lie in an allowed one.
  if (!IpInAllowedSubnets(addr) && !addr.isLoopBack()) {
    RPC_TRACE(5, "RpcServer: Skipping interface %s, subnet not allowed or loopback address\n",
              name);
    return false;
  }
  if (addr.isLinkLocal()) {
    RPC_TRACE(5, "RpcServer: Skipping interface %s, link-local address\n", name);
    return false;
  }
  if (std::ranges::count(addresses_, addr) != 0) {
    RPC_TRACE(5, "RpcServer: Skipping interface %s, IP address already added\n", name);
    return false;
  }
  return true;
}

// Does a reverse lookup, which may wait for a name server. An address without a name, or whose
// name does not fit the buffer, stays in the address list and merely adds no hostname.
void LocalAddresses::AddHostname(const IpAddr& addr) {
  sockaddr_storage address;
  const socklen_t size = SocketAddr(addr, 0).toSockaddr(&address);
  std::array<char, kMaxHostnameSize> name;
  // NI_NAMEREQD makes the lookup fail when there is no name; otherwise it would return the address
  // as text, which would end up among the hostnames.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&address), size, name.data(), name.size(), nullptr, 0,
                  NI_NAMEREQD) != 0) {
    return;
  }
  // Several addresses may resolve to one name, so there can be fewer hostnames than addresses.
  if (HostNameExists(name.data())) {
    RPC_TRACE(5, "RpcServer: Skipping IP: %s hostnames already exists\n", addr);
    return;
  }
  RPC_TRACE(3, "RpcServer: Adding IP: %s to hostnames\n", addr);
  hostnames_.emplace_back(name.data());
}

size_t LocalAddresses::non_loopback_count() const {
  return std::ranges::count(addresses_, false, &IpAddr::isLoopBack);
}

bool LocalAddresses::HostNameExists(std::string_view name) const {
  return std::ranges::count(hostnames_, name) != 0;
}

// Knows only the addresses the constructor kept. One that is on this machine but was filtered out,
// say by its subnet, counts as not local.
bool LocalAddresses::IsLocalIP(const IpAddr& addr) const {
  const bool found = std::ranges::count(addresses_, addr) != 0;
  RPC_TRACE(3,
            found ? "IsLocalIP: %s found in Local IPs\n" : "IsLocalIP: %s NOT found in Local IPs\n",
            addr);
  return found;
}

// AF_UNSPEC admits both families. The result keeps the order of the address list and may be empty.
std::vector<IpAddr> LocalAddresses::GetLocalIpAddresses(IpFamily family) const {
  std::vector<IpAddr> reachable;
  for (const IpAddr& addr : addresses_) {
    if (addr.isLoopBack()) {
      RPC_TRACE(3, "GetLocalIpAddresses: Skipping Loopback IP %s\n", addr);
    } else if (family != AF_UNSPEC && addr.family() != family) {
      RPC_TRACE(3, "GetLocalIpAddresses: Skipping IP %s filtered by family %d\n", addr, family);
    } else {
      RPC_TRACE(3, "GetLocalIpAddresses: Adding IP[%d]: %s\n", reachable.size(), addr);
      reachable.push_back(addr);
    }
  }
  return reachable;
}

std::vector<IpAddr> LocalAddresses::GetLocalIpSources(const IpAddr& remote) const {
  if (!remote.isValid()) {
    RPC_LOG("GetLocalIpSources: Invalid remote target cannot find local sources\n");
    return {};
  }
  std::vector<IpAddr> sources = GetLocalIpAddresses(remote.family());
  if (sources.empty()) {
    RPC_LOG("GetLocalIpSources: No valid local sources found\n");
    return {};
  }

  std::ranges::shuffle(sources, RandomBits());
  std::ranges::stable_partition(sources, [&](const IpAddr& source) {
    return std::ranges::any_of(rules_.allowed, [&](const Subnet& subnet) {
      return subnet.Contains(remote) && subnet.Contains(source);
    });
  });

  RPC_TRACE(5, "GetLocalIpSources: For remote target %s local sources: %u\n", remote,
            sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    RPC_TRACE(5, "Local Source IP[%u]: %s\n", i, sources[i]);
  }
  return sources;
}

// Consults no interface: every valid address counts as up.
bool LocalAddresses::IsIpOperational(const IpAddr& addr) {
  if (addr.isValid()) {
    RPC_TRACE(3, "No interface found for IP %s, assuming status: up\n", addr);
  }
  return addr.isValid();
}

}  // namespace vorn::fs
