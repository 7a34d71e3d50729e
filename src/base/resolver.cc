/*
 * Turns a host name into a list of addresses through a blocking getaddrinfo.
 */
#include "base/resolver.h"

#include <netdb.h>
#include <netinet/in.h>

#include <string>

namespace vorn::fs {

std::vector<IpAddr> ResolveHost(std::string_view name, IpFamily family) {
  // Naming one protocol keeps getaddrinfo from repeating each address for every socket type.
  const addrinfo hints = {.ai_family = family, .ai_protocol = IPPROTO_TCP};
  addrinfo* answers = nullptr;
  if (getaddrinfo(std::string(name).c_str(), nullptr, &hints, &answers) != 0) return {};

  std::vector<IpAddr> addresses;
  for (const addrinfo* answer = answers; answer != nullptr; answer = answer->ai_next) {
    const IpAddr address = IpAddr::From(answer->ai_addr);
    // Unusable answers are dropped, so even a successful lookup may give an empty list.
    if (address.isValid()) addresses.push_back(address);
  }
  freeaddrinfo(answers);
  return addresses;
}

}  // namespace vorn::fs
