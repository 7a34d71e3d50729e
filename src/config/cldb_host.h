#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_addr.h"
#include "base/status.h"

namespace vorn::fs {

inline constexpr uint16_t kDefaultCldbPort = 7222;

// One CLDB, as one word of the clusters file gives it: "cldb2,10.10.1.2;10.10.2.2:7222".
struct CLDBHost {
  static constexpr size_t kMaxAddrs = 16;

  // Resolves host names, so it may block. Addresses that do not resolve are dropped, which can
  // leave `addrs` empty.
  static CLDBHost Parse(std::string_view word);

  // Appends the address of one piece of a word, "[name,]address[:port]", if it has one.
  void ParseCldbInfo(std::string_view piece);

  // Appends the first IPv4 address of `name`, if it has one.
  void ResolveName(std::string_view name);

  bool ListensOn(const IpAddr& addr, int onPort) const;

  std::string hostName;  // Empty when the word holds only address literals.
  std::vector<IpAddr> addrs;
  uint16_t port = kDefaultCldbPort;  // Shared by all the addresses.
};

// The dotted IPv4 address at the start of `text`, in host byte order, or EINVAL.
Result<uint32_t> ConvertIP(const std::string& text);

// The reverse of ConvertIP.
std::string reverseip(uint32_t address);

}  // namespace vorn::fs
