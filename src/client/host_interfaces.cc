#include "client/host_interfaces.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include "base/strings.h"
#include "base/trace.h"
#include "proto/common.pb.h"

namespace vorn::fs {
namespace {

uint32_t Ipv4Of(const sockaddr* address) {
  return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

bool IsWantedAlias(const ifaddrs& interface, bool marked_only) {
  const std::string_view name = ViewOf(interface.ifa_name);
  return interface.ifa_addr != nullptr && interface.ifa_addr->sa_family == AF_INET &&
         interface.ifa_netmask != nullptr && name.find(':') != std::string_view::npos &&
         (name.find(":~mc") != std::string_view::npos) == marked_only;
}

}  // namespace

void GetVipInterfaces(ListInterfaceInfo* out, bool marked_only) {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) {
    VORN_ERROR(Client, "getifaddrs failed: err=%s", ErrorText(errno));
    return;
  }
  GetVipInterfaces(interfaces, out, marked_only);
  freeifaddrs(interfaces);
}

void GetVipInterfaces(const ifaddrs* interfaces, ListInterfaceInfo* out, bool marked_only) {
  for (const ifaddrs* interface = interfaces; interface != nullptr;
       interface = interface->ifa_next) {
    if (!IsWantedAlias(*interface, marked_only)) continue;

    InterfaceInfo* info = out->add_interfaces();
    info->set_isvip(true);
    info->set_hostip(Ipv4Of(interface->ifa_addr));
    info->set_netmaskip(Ipv4Of(interface->ifa_netmask));
    info->set_devicename(interface->ifa_name);
  }
}

}  // namespace vorn::fs
