#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "base/socket_addr.h"
#include "base/status.h"
#include "base/unique_fd.h"

// The transport's dealings with the socket interface. Every socket is close-on-exec and does not
// block. Failures are written to the RPC log.

namespace vorn::fs {

struct BoundSocket {
  UniqueFd fd;
  uint16_t port = 0;
};

// AF_INET6, whose sockets serve both families, if this machine has it; else AF_INET.
IpFamily GetNativeIpAddrFamily();

// The wildcard address of a family.
IpAddr AnyAddress(IpFamily family);

UniqueFd OpenTcpSocket(IpFamily family);
bool EnableOption(int fd, int level, int option);

// Lets several sockets have the same local port.
void SharePort(int fd);

// Listens on every address; port 0 lets the system choose.
Result<BoundSocket> Listen(IpFamily family, uint16_t port);

// Reserves a port, for as long as the socket is open, that outgoing connections can share.
Result<BoundSocket> BindToEphemeralPort(IpFamily family);

// The error that a socket has met, such as the outcome of its connect.
Status PendingError(int fd);

// The other end of a socket; without a valid address on failure.
SocketAddr GetPeer(int fd);

// The other end's IPv4 address as a number, or 0 when it has none or the socket cannot say.
uint32_t GetPeerIp(int fd);

// The other end's address; `addr` stays as it is when the socket cannot say.
void GetPeerIp(int fd, IpAddr* addr);

// An address in the form that the socket interface takes. Without an address, the wildcard one;
// an address of the other family is EINVAL (the IPv4 form then holds 255.255.255.255, the IPv6
// form is left alone). `out` must not be null.
Status GetIPv4SocketAddr(in_addr* out, const IpAddr* addr);
Status GetIPv6SocketAddr(in6_addr* out, const IpAddr* addr);

// Keeps a peer that closes from killing a host that has not thought about SIGPIPE.
void IgnoreDefaultSigpipe();

}  // namespace vorn::fs
