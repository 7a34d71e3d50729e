/*
 * Converts an endpoint's textual address into network-order bytes, a number and printable text;
 * the number is built from those bytes, so both go through the same parse and its check.
 */
#include "standin/net/endpoint.h"

#include <arpa/inet.h>

#include "standin/check.h"

namespace vorn::standin {

std::string Endpoint::AddressBytes() const {
  std::string bytes(is_ipv6() ? sizeof(in6_addr) : sizeof(in_addr), '\0');
  Require(inet_pton(is_ipv6() ? AF_INET6 : AF_INET, address.c_str(), bytes.data()) == 1,
          "read the address " + address);
  return bytes;
}

uint32_t Endpoint::Ipv4Number() const {
  uint32_t number = 0;
  for (const unsigned char byte : AddressBytes()) {
    number = number << 8 | byte;
  }
  return number;
}

std::string Endpoint::ToString() const {
  return (is_ipv6() ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

}  // namespace vorn::standin
