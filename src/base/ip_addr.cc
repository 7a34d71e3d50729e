/*
 * Parses, compares and prints IP addresses. Parsers try numeric text first and ask the resolver
 * afterwards, and they build a whole new value and assign it, which also resets the flags. Both
 * families share one 16-byte array in network order, with the unused bytes of an IPv4 address
 * zero, so comparing and subnet matching work on plain bytes.
 */
#include "base/ip_addr.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "base/byte_order.h"
#include "base/format.h"
#include "base/murmur_hash.h"
#include "base/resolver.h"
#include "base/strings.h"

namespace vorn::fs {
namespace {

constexpr uint64_t kHashSeed = 0x7fffffff;
constexpr size_t kMappedIpv4Offset = 12;
constexpr size_t kMaxPrefixCharacters = 3;

const char* TrueOrFalse(bool value) { return value ? "True" : "False"; }

}  // namespace

std::string Ipv6Addr::ToString() const {
  // Counts the leading zero bytes. With 15 or 16 of them just the last byte matters, which gives
  // "::1" or "::0".
  const size_t zeros = std::ranges::find_if(bytes, std::identity()) - bytes.begin();
  if (zeros >= bytes.size() - 1) return StrFormat("::%x", bytes.back());

  const size_t first = zeros - zeros % 4;
  std::string text = first > 0 ? "::" : "";
  for (size_t i = first; i < bytes.size(); i += 2) {
    StrAppendFormat(&text, i == first ? "%04x" : ":%04x", LoadBE<uint16_t>(&bytes[i]));
  }
  return text;
}

void Ipv6Addr::toString(char* buffer, size_t size) const { CopyToBuffer(ToString(), buffer, size); }

IpAddr IpAddr::V4(uint32_t number) {
  IpAddr address;
  address.type_ = AF_INET;
  StoreBE(address.addr_.bytes.data(), number);
  return address;
}

IpAddr IpAddr::FromNumeric(std::string_view text) {
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string terminated(text);
  Ipv6Addr parsed;
  if (inet_pton(AF_INET, terminated.c_str(), parsed.bytes.data()) == 1) {
    return V4(LoadBE<uint32_t>(parsed.bytes.data()));
  }
  if (inet_pton(AF_INET6, terminated.c_str(), parsed.bytes.data()) == 1) return IpAddr(parsed);
  return {};
}

uint32_t IpAddr::ipv4() const { return LoadBE<uint32_t>(addr_.bytes.data()); }

// A family other than these two leaves the address unchanged.
void IpAddr::CopyFrom(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    *this = V4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  } else if (address->sa_family == AF_INET6) {
    const in6_addr& raw = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    *this = IN6_IS_ADDR_V4MAPPED(&raw) ? V4(LoadBE<uint32_t>(raw.s6_addr + kMappedIpv4Offset))
                                       : IpAddr(Ipv6Addr{std::to_array(raw.s6_addr)});
  }
}

void IpAddr::CopyFrom(uint64_t first, uint64_t second) {
  Ipv6Addr address;
  // The low byte of a word comes first in the address: the words 0x80fe and 0x0100000000000000
  // give fe80::1.
  StoreLE(&address.bytes[0], first);
  StoreLE(&address.bytes[8], second);
  *this = IpAddr(address);
}

bool IpAddr::parseString(std::string_view text, bool numericOnly) {
  if (const IpAddr numeric = FromNumeric(text); numeric.isValid()) {
    *this = numeric;
    return true;
  }
  return !numericOnly && parseHostName(text);
}

bool IpAddr::parseHostName(std::string_view name, IpFamily family) {
  Clear();
  // A name of digits alone, such as "1234", is refused without asking the resolver.
  if (name.empty() || isNumericHost(name)) return false;

  // Each answer overwrites the one before, so if none ends the loop the last one stays. Without
  // answers the address remains cleared and the result is false.
  for (const IpAddr& answer : ResolveHost(name, family)) {
    *this = answer;
    if (!isLinkLocal() && !isLoopBack()) break;
  }
  return isValid();
}

bool IpAddr::parseSubnet(std::string_view text, uint8_t* prefix) {
  const auto parts = SplitOnce(text, '/');
  if (!parts) return false;
  // The address must be parsed first, because parsePrefix takes its upper bound from the family
  // found here.
  if (parseString(parts->first, false) &&
      parsePrefix(parts->second.substr(0, kMaxPrefixCharacters), prefix)) {
    return true;
  }
  Clear();
  *prefix = 0;
  return false;
}

bool IpAddr::parseSocket(std::string_view text, uint16_t* port) {
  Clear();
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:80" gives
  // "::1" and 80.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;

  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[')) host.remove_prefix(1);
  if (host.ends_with(']')) host.remove_suffix(1);
  // The result is checked at the end instead, so that the port is written even if the host fails.
  // A bad port in turn returns false but leaves the parsed address in place.
  parseString(host, false);

  // Text without a number and numbers outside 16 bits, such as 70000, both become port 0, which
  // counts as failure.
  const int64_t number = ParseLeadingNumber(text.substr(colon + 1), 0).value_or(0);
  *port = std::in_range<uint16_t>(number) ? static_cast<uint16_t>(number) : 0;
  return isValid() && *port != 0;
}

bool IpAddr::parsePrefix(std::string_view text, uint8_t* prefix) const {
  const std::optional<int64_t> number = ParseLeadingNumber(text, 0);
  // The family sets the bound: 33 is refused for IPv4 but fits IPv6, and 0 is refused for both.
  const bool accepted = number && (!isValid() || (*number >= 1 && *number <= BitCount()));
  *prefix = accepted ? static_cast<uint8_t>(*number) : 0;
  return accepted;
}

bool IpAddr::isNumericHost(std::string_view text) { return IsAllDigits(text); }

bool IpAddr::isLinkLocal() const {
  const auto leading = LoadBE<uint16_t>(addr_.bytes.data());
  return (isIpv4() && leading == (169 << 8 | 254)) || (isIpv6() && leading == 0xfe80);
}

bool IpAddr::isLoopBack() const {
  if (isIpv4()) return addr_.bytes[0] == 127 && addr_.bytes[1] == 0;
  return isIpv6() && addr_.bytes == std::to_array(in6addr_loopback.s6_addr);
}

bool IpAddr::inSubnetRange(const IpAddr& subnet, uint8_t prefix) const {
  if (!isValid() || type_ != subnet.type_) return false;

  const unsigned bits = std::min<unsigned>(prefix, BitCount());
  const size_t whole = bits / 8;
  if (std::memcmp(addr_.bytes.data(), subnet.addr_.bytes.data(), whole) != 0) return false;
  // The first test also keeps a full-length IPv6 prefix from reading byte 16, past the end of the
  // array.
  return bits % 8 == 0 || (addr_.bytes[whole] ^ subnet.addr_.bytes[whole]) >> (8 - bits % 8) == 0;
}

std::string IpAddr::ToString() const {
  const auto& bytes = addr_.bytes;
  if (isIpv4()) return StrFormat("%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return isIpv6() ? addr_.ToString() : "Invalid IP";
}

void IpAddr::toString(char* buffer, size_t size) const {
  std::fill_n(buffer, size, '\0');
  CopyToBuffer(ToString(), buffer, size);
}

std::string IpAddr::debugString() const {
  if (!isValid()) return "IP Type: Invalid\n";

  std::string text;
  if (isIpv4()) {
    StrAppendFormat(&text, "IPv4 Address: %s\n", *this);
    StrAppendFormat(&text, "IPv4 Value: %u\n", ipv4());
  } else {
    StrAppendFormat(&text, "IPv6 Address: %s\n", *this);
    text += "IPv6 Bytes:\n";
    for (size_t i = 0; i < addr_.bytes.size(); ++i) {
      StrAppendFormat(&text, "  S6ADDR[%d] = %02x\n", i, addr_.bytes[i]);
    }
    text += "IPv6 Value:\n";
    for (const size_t word : {0, 1}) {
      StrAppendFormat(&text, "  ipv6[%d] = 02x%llx\n", word,
                      LoadLE<uint64_t>(&addr_.bytes[8 * word]));
    }
  }
  StrAppendFormat(&text, "Hash Value: %llu\n", hash());
  StrAppendFormat(&text, "Is LoopBack: %s\n", TrueOrFalse(isLoopBack()));
  StrAppendFormat(&text, "Is LinkLocal: %s\n", TrueOrFalse(isLinkLocal()));
  return text;
}

void IpAddr::debugPrint() const { PrintFormat(stdout, "\n%s\n", debugString()); }

uint64_t IpAddr::hash() const {
  // An IPv4 address hashes to its own number, and no address hashes to 0, the same as 0.0.0.0.
  return isIpv6() ? MurmurHash64A(addr_.ToString(), kHashSeed) : ipv4();
}

std::strong_ordering IpAddr::operator<=>(const IpAddr& other) const {
  // The family decides first, so an IPv4 address never equals its IPv4-mapped IPv6 form. Within a
  // family, network order makes the byte comparison a numeric one.
  return std::tie(type_, addr_) <=> std::tie(other.type_, other.addr_);
}

}  // namespace vorn::fs
