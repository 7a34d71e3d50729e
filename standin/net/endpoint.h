#pragma once

#include <cstdint>
#include <string>

namespace vorn::standin {

// One address, as IPv4 or IPv6 text, with a port.
struct Endpoint {
  std::string address = "127.0.0.1";
  uint16_t port = 0;

  bool is_ipv6() const { return address.find(':') != std::string::npos; }

  // The address in network order: 4 or 16 bytes.
  std::string AddressBytes() const;

  // An IPv4 address as messages carry it, with its first part in the highest byte.
  uint32_t Ipv4Number() const;

  // "127.0.0.1:7222" or "[::1]:7222".
  std::string ToString() const;

  bool operator==(const Endpoint&) const = default;
};

}  // namespace vorn::standin
