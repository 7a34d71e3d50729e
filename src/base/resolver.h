#pragma once

#include <string_view>
#include <vector>

#include "base/ip_addr.h"

namespace vorn::fs {

// The addresses of a host in the resolver's order; none if the lookup fails. Blocks.
std::vector<IpAddr> ResolveHost(std::string_view name, IpFamily family = AF_UNSPEC);

}  // namespace vorn::fs
