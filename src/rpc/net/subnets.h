#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/ip_addr.h"

namespace vorn::fs {

// An address setting is cut off after this many characters.
inline constexpr size_t kMaxAddressSettingLength = 511;

struct Subnet {
  bool Contains(const IpAddr& addr) const { return addr.inSubnetRange(base, prefix); }

  IpAddr base;
  uint8_t prefix = 0;
};

// The first four "address/prefix" of a comma-separated list. What is none is skipped.
std::vector<Subnet> ExtractSubnets(std::string_view text);

// An empty list allows every address.
bool IpInGivenSubnets(const IpAddr& addr, std::span<const Subnet> subnets);

}  // namespace vorn::fs
