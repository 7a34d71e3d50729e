#pragma once

#include <sys/socket.h>

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ip_addr.h"

namespace vorn::fs {

class IPPort;

// An address with a port: one end of a connection. A plain value.
class SocketAddr {
 public:
  SocketAddr() = default;
  SocketAddr(const IpAddr& ip, uint16_t port) : ip_(ip), port_(port) {}

  // A cleared endpoint after CopyFrom(source).
  template <typename Source>
  static SocketAddr From(const Source& source) {
    SocketAddr endpoint;
    endpoint.CopyFrom(source);
    return endpoint;
  }

  void Clear() { *this = SocketAddr(); }

  const IpAddr& ip() const { return ip_; }
  uint16_t port() const { return port_; }

  // A record without an address leaves the address unchanged; the port is always taken.
  void CopyFrom(const IPAddress& record);
  void CopyFrom(const IPPort& record);  // Its first address, IPv4 before IPv6.

  // Any family but the two IP ones clears the endpoint.
  void CopyFrom(const sockaddr* address);

  void toIPAddress(IPAddress* record) const;

  // Appends the address and sets the port. An invalid address clears the record.
  void toIPPort(IPPort* record) const;

  // Returns the length to give to connect or bind, 0 for an invalid address. With AF_INET6 as the
  // socket's family an IPv4 address is mapped.
  socklen_t toSockaddr(sockaddr_storage* address, IpFamily socketFamily = AF_UNSPEC) const;

  bool Equals(const IPAddress& record) const;
  bool Equals(const IPPort& record) const;

  // "host:port" or "[host]:port", with a port from 1 to 65535. Blocks if the host is a name.
  bool parseString(std::string_view text);

  // "10.0.0.1:7222", "[::1]:7222", or "[null]:7222" for an invalid address.
  std::string ToString() const;
  void toString(char* buffer, size_t size) const;

  std::string debugString() const;
  void debugPrint() const;

  auto operator<=>(const SocketAddr&) const = default;

 private:
  IpAddr ip_;
  uint16_t port_ = 0;
};

}  // namespace vorn::fs
