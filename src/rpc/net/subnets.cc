/*
 * Parses an address setting into a short list of subnets, which the second function searches for
 * one that contains an address.
 */
#include "rpc/net/subnets.h"

#include <algorithm>
#include <string>

#include "base/strings.h"
#include "rpc/rpc_trace.h"

namespace vorn::fs {
namespace {

constexpr size_t kMaxSubnets = 4;

}  // namespace

std::vector<Subnet> ExtractSubnets(std::string_view text) {
  // The cut comes before the whitespace is removed, so spaces count towards the limit.
  const std::string list = RemoveWhitespace(text.substr(0, kMaxAddressSettingLength));
  std::vector<Subnet> subnets;
  for (const std::string_view piece : Tokenize(list, ",")) {
    Subnet subnet;
    if (subnet.base.parseSubnet(piece, &subnet.prefix)) {
      subnets.push_back(subnet);
    }
    if (subnets.size() == kMaxSubnets) {
      RPC_LOG("RpcServer: reached max number of subnets:%d\n", kMaxSubnets);
      break;
    }
  }
  return subnets;
}

bool IpInGivenSubnets(const IpAddr& addr, std::span<const Subnet> subnets) {
  return subnets.empty() ||
         std::ranges::any_of(subnets, [&](const Subnet& subnet) { return subnet.Contains(addr); });
}

}  // namespace vorn::fs
