/*
 * Converts an address and port between the class's own form, two protobuf records, the sockets API
 * and text. The port is held in host byte order and swapped only at the sockaddr boundary. An
 * invalid IP stands for no address, and several conversions treat it specially.
 */
#include "base/socket_addr.h"

#include <netinet/in.h>

#include <algorithm>

#include "base/byte_order.h"
#include "base/format.h"
#include "base/strings.h"
#include "proto/common.pb.h"

namespace vorn::fs {

void SocketAddr::CopyFrom(const IPAddress& record) {
  ip_.CopyFrom(record);
  port_ = static_cast<uint16_t>(record.port());
}

void SocketAddr::CopyFrom(const IPPort& record) {
  // An entry in `ips` takes precedence over `hostipaddrs`, and only the first entry of either list
  // is used.
  if (record.ips_size() > 0) {
    ip_ = IpAddr::V4(record.ips(0));
  } else if (record.hostipaddrs_size() > 0) {
    ip_.CopyFrom(record.hostipaddrs(0));
  }
  port_ = static_cast<uint16_t>(record.port());
}

void SocketAddr::CopyFrom(const sockaddr* address) {
  // The port lies at the same offset in both families.
  static_assert(offsetof(sockaddr_in, sin_port) == offsetof(sockaddr_in6, sin6_port));
  const char* port = reinterpret_cast<const char*>(address) + offsetof(sockaddr_in, sin_port);
  ip_ = IpAddr::From(address);
  // The port is read only once the address has proved valid. It is in network order: bytes 0x1f
  // 0x90 give 8080.
  port_ = ip_.isValid() ? LoadBE<uint16_t>(port) : 0;
}

void SocketAddr::toIPAddress(IPAddress* record) const {
  ip_.toIPAddress(record);
  record->set_port(port_);
}

void SocketAddr::toIPPort(IPPort* record) const {
  if (!ip_.isValid()) {
    record->Clear();
    return;
  }
  if (ip_.isIpv4()) {
    record->add_ips(static_cast<int32_t>(ip_.ipv4()));
  } else {
    ip_.toIpAddrMsg(record->add_hostipaddrs());
  }
  record->set_port(port_);
}

socklen_t SocketAddr::toSockaddr(sockaddr_storage* address, IpFamily socketFamily) const {
  *address = {};
  // Length 0 tells the caller that there is no address; the storage is already zeroed.
  if (!ip_.isValid()) return 0;
  if (ip_.isIpv4() && socketFamily != AF_INET6) {
    const sockaddr_in v4 = {AF_INET, htons(port_), {htonl(ip_.ipv4())}};
    std::memcpy(address, &v4, sizeof(v4));
    return sizeof(v4);
  }

  sockaddr_in6 v6 = {AF_INET6, htons(port_)};
  if (ip_.isIpv4()) {
    constexpr uint64_t kMappedMarker = uint64_t{0xffff} << 32;
    // An IPv6 socket needs IPv4 in mapped form: 0x0a000001 fills the last eight bytes with 00 00
    // ff ff 0a 00 00 01, after eight zero bytes.
    StoreBE(v6.sin6_addr.s6_addr + 8, kMappedMarker | ip_.ipv4());
  } else {
    std::ranges::copy(ip_.ipv6().bytes, v6.sin6_addr.s6_addr);
  }
  std::memcpy(address, &v6, sizeof(v6));
  return sizeof(v6);
}

bool SocketAddr::Equals(const IPAddress& record) const {
  return ip_.Equals(record) && record.port() == port_;
}

bool SocketAddr::Equals(const IPPort& record) const {
  if (record.port() != port_) return false;
  // The family picks the list, mirroring toIPPort: an IPv4 address is never looked for in
  // `hostipaddrs`.
  if (ip_.isIpv4()) return record.ips_size() > 0 && ip_ == IpAddr::V4(record.ips(0));
  return record.hostipaddrs_size() > 0 && ip_.Equals(record.hostipaddrs(0));
}

bool SocketAddr::parseString(std::string_view text) {
  // Cleared first, so the old address does not outlive a failed parse.
  Clear();
  return ip_.parseSocket(text, &port_);
}

std::string SocketAddr::ToString() const {
  if (!ip_.isValid()) return StrFormat("[null]:%u", port_);
  // The brackets keep the colons within an IPv6 address apart from the one before the port.
  return StrFormat(ip_.isIpv4() ? "%s:%u" : "[%s]:%u", ip_, port_);
}

void SocketAddr::toString(char* buffer, size_t size) const {
  CopyToBuffer(ToString(), buffer, size);
}

std::string SocketAddr::debugString() const {
  return StrFormat("Socket Address:\nIP = %s\nPort = %u\n", ip_, port_);
}

void SocketAddr::debugPrint() const { PrintFormat(stdout, "\n%s\n", debugString()); }

}  // namespace vorn::fs
