#pragma once

// Addresses as raw bytes and in wire records, for the library and for programs that link it. A
// null pointer is a plain failure here.

#include <cstdint>

#include "base/ip_addr.h"
#include "vorn/export.h"

namespace vorn::fs {

class Server;

// Fills `*buffer` with as many of the host's IPv4 addresses as fit, 4 bytes each in network order.
// Returns -1 if the lookup fails, else 0. Blocks.
VORN_EXPORT int GetIpv4AddrByName(const char* host, char** buffer, unsigned size, unsigned* count);

// 4 or 16 bytes in network order.
VORN_EXPORT bool BytesToIpAddr(const uint8_t* bytes, unsigned length, IpAddr* addr);
VORN_EXPORT bool IpAddrToBytes(const IpAddr* addr, uint8_t* bytes, unsigned length);

// Copies the host address alone. A source without one clears the target.
VORN_EXPORT bool CopyHostIPAddress(const IPAddress* from, IPAddress* to);

// Writes the address's text and, if both exist, the port. True if the address is valid.
VORN_EXPORT bool GetHostIpStringFromProto(const IPAddress* ip, char* buffer, unsigned size,
                                          uint16_t* port);

// The same for a server's first address, or else its first alternate one.
VORN_EXPORT bool GetHostIpStringFromServerProto(const Server* server, char* buffer, unsigned size,
                                                uint16_t* port);

// Messages without an address are unequal.
VORN_EXPORT bool IsEqualIpAddrMsgProto(const IpAddrMsg* a, const IpAddrMsg* b);

}  // namespace vorn::fs
