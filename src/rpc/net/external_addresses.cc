/*
 * Reads from VORN_EXTERNAL the addresses and ports under which this process is reached from
 * outside. FromEnvironment fetches the text, ExtractExternalIPs cuts it into addresses and port
 * groups, and the addresses that are local are then dropped. The local addresses must be known
 * beforehand, since that filter asks LocalAddresses.
 */
#include "rpc/net/external_addresses.h"

#include <algorithm>
#include <string>

#include "base/environment.h"
#include "base/strings.h"
#include "rpc/net/local_addresses.h"
#include "rpc/rpc_binding.h"
#include "rpc/rpc_trace.h"

namespace vorn::fs {
namespace {

bool ParseAddresses(std::string_view list, std::vector<IpAddr>* ips) {
  for (const std::string_view text : Tokenize(list, ",")) {
    // Ends the parse, so a bad address past the limit goes unnoticed, whereas ParsePortGroup still
    // checks the ports it has no room for.
    if (ips->size() == RpcBinding::kMaxAddresses) {
      break;
    }
    const IpAddr addr = IpAddr::FromNumeric(text);
    if (!addr.isValid()) {
      RPC_LOG("VORN_EXTERNAL: Invalid IP Address %s\n", text);
      return false;
    }
    ips->push_back(addr);
  }
  return true;
}

bool ParsePortGroup(std::string_view list, ExternalPorts::Group* group) {
  for (const std::string_view text : Tokenize(list, ",")) {
    const std::optional<int64_t> port = ParseLeadingNumber(text, 0);
    if (!port) {
      RPC_LOG("VORN_EXTERNAL: Invalid Port Number %s\n", text);
      return false;
    }
    if (group->count < group->ports.size()) {
      group->ports[group->count++] = static_cast<uint16_t>(*port);
    }
  }
  return true;
}

void Trace(const ExternalAddresses& external, int instance) {
  for (const IpAddr& addr : external.ips) {
    RPC_TRACE(1, "External Ips: %s \n", addr);
  }
  for (size_t set = 0; set < external.ports.groups.size(); ++set) {
    const ExternalPorts::Group& group = external.ports.groups[set];
    for (size_t i = 0; i < group.count; ++i) {
      RPC_TRACE(1, "External Ports: instance %d port %u \n", set, group.ports[i]);
    }
  }
  RPC_TRACE(1, "External port for instance %d server %d : %u \n", 0, instance, external.port);
}

}  // namespace

bool ExtractExternalIPs(std::string_view text, std::vector<IpAddr>* ips, ExternalPorts* ports) {
  const std::string setting = RemoveWhitespace(text.substr(0, kMaxAddressSettingLength));
  std::vector<std::string_view> halves = Split(setting, ';');
  // Gives a missing port half as an empty view and drops what follows a second semicolon. The
  // views point into `setting`, which must outlive them.
  halves.resize(2);
  if (!ParseAddresses(halves[0], ips)) {
    return false;
  }
  ports->configured = !ips->empty();

  const std::vector<std::string_view> groups = Tokenize(halves[1], ":");
  for (size_t set = 0; set < std::min(groups.size(), ports->groups.size()); ++set) {
    if (!ParsePortGroup(groups[set], &ports->groups[set])) {
      return false;
    }
  }
  return true;
}

ExternalAddresses ExternalAddresses::FromEnvironment(const LocalAddresses& local, int instance) {
  ExternalAddresses external;
  const std::optional<std::string> text = GetEnv("VORN_EXTERNAL");
  std::vector<IpAddr> ips;
  if (text && ExtractExternalIPs(*text, &ips, &external.ports)) {
    std::erase_if(ips, [&](const IpAddr& addr) { return local.IsLocalIP(addr); });
    external.ips = std::move(ips);
    external.port = external.ports.groups[0].ports[instance];
    Trace(external, instance);
  }
  // Decided anew, because the parse also counted addresses that proved local. It is false as well
  // after a parse that failed halfway and left some ports behind.
  external.ports.configured = !external.ips.empty();
  return external;
}

}  // namespace vorn::fs
