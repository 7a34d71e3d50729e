#pragma once

#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorn::fs {

class AssignForTabletRequest;
class IPAddress;
class IpAddrMsg;

// AF_INET, AF_INET6, or AF_UNSPEC for none or any.
using IpFamily = int;

struct Ipv6Addr {
  // Not the canonical form: only leading zeros are left out, four bytes at a time, so fe80::1
  // shows all eight groups. Hashes are taken over this text, so it must not change.
  std::string ToString() const;
  void toString(char* buffer, size_t size) const;

  auto operator<=>(const Ipv6Addr&) const = default;

  std::array<uint8_t, 16> bytes{};  // In network order.
};

// One IPv4 or IPv6 address, or none. A plain value. An IPv4 address is a number whose most
// significant byte is the first part of the dotted form.
//
// Whatever may take a host name blocks in the resolver; on a fiber, call it through RunBlocking.
class IpAddr {
 public:
  IpAddr() = default;
  explicit IpAddr(const Ipv6Addr& address) : addr_(address), type_(AF_INET6) {}
  static IpAddr V4(uint32_t number);

  // A cleared address after CopyFrom(source).
  template <typename... Source>
  static IpAddr From(const Source&... source) {
    IpAddr address;
    address.CopyFrom(source...);
    return address;
  }

  // The address that numeric text spells; invalid if it spells none.
  static IpAddr FromNumeric(std::string_view text);

  void Clear() { *this = IpAddr(); }

  IpFamily family() const { return type_; }
  bool isIpv4() const { return type_ == AF_INET; }
  bool isIpv6() const { return type_ == AF_INET6; }
  bool isValid() const { return isIpv4() || isIpv6(); }
  uint32_t ipv4() const;
  const Ipv6Addr& ipv6() const { return addr_; }

  bool isVirtual() const { return (flags_ & kVirtual) != 0; }
  bool isNAT() const { return (flags_ & kNat) != 0; }
  bool isSlave() const { return (flags_ & kSlave) != 0; }

  // A source that holds no address leaves this one unchanged.
  void CopyFrom(const IPAddress& record);
  void CopyFrom(const IpAddrMsg& message);
  void CopyFrom(const sockaddr* address);          // An IPv4-mapped address becomes IPv4.
  void CopyFrom(uint64_t first, uint64_t second);  // IPv6, from two little-endian words.

  // A request without either address field clears the address.
  void CopyFromAssignForTabletRequest(const AssignForTabletRequest& request);

  // An invalid address writes nothing.
  void toIPAddress(IPAddress* record) const;
  void toIpAddrMsg(IpAddrMsg* message) const;
  void toAssignForTabletRequest(AssignForTabletRequest* request) const;

  // An invalid address equals no record.
  bool Equals(const IPAddress& record) const;
  bool Equals(const IpAddrMsg& message) const;

  // Numeric text, or else a host name. With `numericOnly`, a failure changes nothing.
  bool parseString(std::string_view text, bool numericOnly);

  // Takes the first answer that is neither link-local nor loop-back, or else the last one.
  bool parseHostName(std::string_view name, IpFamily family = AF_UNSPEC);

  // "address/prefix". Without a slash nothing changes; any other failure clears both.
  bool parseSubnet(std::string_view text, uint8_t* prefix);

  // "host:port" or "[host]:port". The port is written, 0 if it is unusable, unless there is no
  // colon.
  bool parseSocket(std::string_view text, uint16_t* port);

  // A prefix length from 1 to the size of this address's family.
  bool parsePrefix(std::string_view text, uint8_t* prefix) const;

  static bool isNumericHost(std::string_view text);

  bool isLinkLocal() const;  // 169.254.x.x, or the bytes fe 80.
  bool isLoopBack() const;   // 127.0.x.x or ::1.
  bool inSubnetRange(const IpAddr& subnet, uint8_t prefix) const;

  // "Invalid IP" for none. toString zeroes the rest of the buffer.
  std::string ToString() const;
  void toString(char* buffer, size_t size) const;

  std::string debugString() const;
  void debugPrint() const;

  uint64_t hash() const;

  // The flags take no part.
  bool operator==(const IpAddr& other) const { return (*this <=> other) == 0; }
  std::strong_ordering operator<=>(const IpAddr& other) const;

 private:
  enum Flag : uint8_t { kVirtual = 1, kNat = 8, kSlave = 32 };

  unsigned BitCount() const { return isIpv4() ? 32 : 128; }

  Ipv6Addr addr_;  // IPv4: the number in network order, then zeros.
  IpFamily type_ = AF_UNSPEC;
  uint8_t flags_ = 0;
};

}  // namespace vorn::fs

template <>
struct std::hash<vorn::fs::IpAddr> {
  size_t operator()(const vorn::fs::IpAddr& address) const { return address.hash(); }
};
