#include "config/cldb_host.h"

#include <algorithm>
#include <cstdio>

#include "base/resolver.h"
#include "base/strings.h"

namespace vorn::fs {

CLDBHost CLDBHost::Parse(std::string_view word) {
  CLDBHost host;
  for (const std::string_view piece : Tokenize(word, ";")) {
    if (host.addrs.size() < kMaxAddrs) host.ParseCldbInfo(piece);
  }
  return host;
}

void CLDBHost::ParseCldbInfo(std::string_view piece) {
  const auto named = SplitOnce(piece, ',');
  std::string_view text = named ? named->second : piece;

  IpAddr addr;
  uint16_t writtenPort = 0;
  if (addr.parseSocket(text, &writtenPort)) {
    text = text.substr(0, text.find(':'));
    port = writtenPort;
  } else if (!addr.parseString(text, /*numericOnly=*/false)) {
    return;
  }
  addrs.push_back(addr);

  if (named) {
    hostName = named->first;
  } else if (text.find_first_of("[]") == std::string_view::npos && text != addr.ToString()) {
    hostName = text;
  }
}

void CLDBHost::ResolveName(std::string_view name) {
  const std::vector<IpAddr> found = ResolveHost(name, AF_INET);
  if (!found.empty()) addrs.push_back(found.front());
}

bool CLDBHost::ListensOn(const IpAddr& addr, int onPort) const {
  return port == onPort && std::find(addrs.begin(), addrs.end(), addr) != addrs.end();
}

Result<uint32_t> ConvertIP(const std::string& text) {
  uint32_t a, b, c, d;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return Status(EINVAL);
  return a << 24 | b << 16 | c << 8 | d;
}

std::string reverseip(uint32_t address) { return IpAddr::V4(address).ToString(); }

}  // namespace vorn::fs
