/*
 * Turns IP addresses into and out of raw bytes, protobuf records and text. Byte buffers hold
 * network order, while IPv4 values pass through IpAddr as host numbers, so the IPv4 paths swap and
 * the IPv6 paths copy the bytes as they lie. The server lookup picks one record and hands it to
 * the single-record version, which takes both the text and the verdict from IpAddr.
 */
#include "base/address_util.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/resolver.h"
#include "proto/common.pb.h"

namespace vorn::fs {
namespace {

constexpr unsigned kIpv4Size = 4;
constexpr unsigned kIpv6Size = 16;

}  // namespace

int GetIpv4AddrByName(const char* host, char** buffer, unsigned size, unsigned* count) {
  if (host == nullptr || buffer == nullptr || *buffer == nullptr || size == 0) return 0;

  const std::vector<IpAddr> addresses = ResolveHost(host, AF_INET);
  *count = std::min<size_t>(addresses.size(), size / kIpv4Size);
  // With a size of 10, 10 / 4 allows 2 addresses, at offsets 0 and 4, and the last 2 bytes stay
  // untouched.
  for (unsigned i = 0; i < *count; ++i) {
    StoreBE(*buffer + i * kIpv4Size, addresses[i].ipv4());
  }
  return addresses.empty() ? -1 : 0;
}

bool BytesToIpAddr(const uint8_t* bytes, unsigned length, IpAddr* addr) {
  if (bytes == nullptr || addr == nullptr) return false;
  if (length == kIpv4Size) {
    *addr = IpAddr::V4(LoadBE<uint32_t>(bytes));
  } else if (length == kIpv6Size) {
    addr->CopyFrom(LoadLE<uint64_t>(bytes), LoadLE<uint64_t>(bytes + 8));
  } else {
    return false;
  }
  return true;
}

bool IpAddrToBytes(const IpAddr* addr, uint8_t* bytes, unsigned length) {
  if (addr == nullptr || bytes == nullptr) return false;
  // `length` is the room available here, so a 16-byte buffer also takes an IPv4 address and gets 4
  // bytes; BytesToIpAddr wants the exact length.
  if (addr->isIpv4() && length >= kIpv4Size) {
    StoreBE(bytes, addr->ipv4());
  } else if (addr->isIpv6() && length >= kIpv6Size) {
    std::ranges::copy(addr->ipv6().bytes, bytes);
  } else {
    return false;
  }
  return true;
}

bool CopyHostIPAddress(const IPAddress* from, IPAddress* to) {
  if (from == nullptr || to == nullptr) return false;
  if (from->has_hostip()) {
    to->set_hostip(from->hostip());
  } else if (from->has_hostipaddr()) {
    *to->mutable_hostipaddr() = from->hostipaddr();
  } else {
    // Clear drops the target's port too, which a successful copy leaves alone.
    to->Clear();
    return false;
  }
  return true;
}

bool GetHostIpStringFromProto(const IPAddress* ip, char* buffer, unsigned size, uint16_t* port) {
  if (ip == nullptr || buffer == nullptr) return false;

  const IpAddr address = IpAddr::From(*ip);
  address.toString(buffer, size);
  // Without a port in the record, `*port` keeps the caller's value.
  if (port != nullptr && ip->has_port()) *port = static_cast<uint16_t>(ip->port());
  return address.isValid();
}

bool GetHostIpStringFromServerProto(const Server* server, char* buffer, unsigned size,
                                    uint16_t* port) {
  if (server == nullptr) return false;

  const auto& ips = server->ips().empty() ? server->alternateips() : server->ips();
  // The default instance outlives the call, so the reference holds even when both lists are empty.
  const IPAddress& first = ips.empty() ? IPAddress::default_instance() : ips[0];
  return GetHostIpStringFromProto(&first, buffer, size, port);
}

bool IsEqualIpAddrMsgProto(const IpAddrMsg* a, const IpAddrMsg* b) {
  return a != nullptr && b != nullptr && IpAddr::From(*a).Equals(*b);
}

}  // namespace vorn::fs
