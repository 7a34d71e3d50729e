#pragma once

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

// Keeps a peer that closes from killing a host that has not thought about SIGPIPE.
void IgnoreDefaultSigpipe();

}  // namespace vorn::fs
