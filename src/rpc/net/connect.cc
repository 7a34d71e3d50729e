/*
 * Opens TCP connections to a peer from a chosen source address and port. Either the system picks
 * the source address or, where subnets govern it, the candidates are tried in order until one
 * connection gets under way. Each try binds a fresh socket, sets its options and starts the
 * connect; if a fixed source port turns out to be taken, the try is repeated once with a port of
 * the system's choice. Success may mean only that the connect has started, so a later refusal is
 * the caller's to notice.
 */
#include "rpc/net/connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "rpc/net/local_addresses.h"
#include "rpc/net/sockets.h"
#include "rpc/rpc_binding.h"
#include "rpc/rpc_trace.h"

namespace vorn::fs {
namespace {

// With shorter time-outs, calls notice a dead peer before a probe would.
constexpr uint32_t kKeepaliveFromSeconds = 100;

const char* FamilyName(const SocketAddr& address) {
  return address.ip().isIpv6() ? "IPv6" : "IPv4";
}

void StartKeepalive(int fd) {
  // Below 100 seconds the socket gets no probes. From 100 on, both options are tried
  // independently, and a failure is only logged, since the connection works without them.
  if (RpcBinding::timeoutSeconds_ < kKeepaliveFromSeconds) {
    return;
  }
  if (!EnableOption(fd, SOL_SOCKET, SO_KEEPALIVE)) {
    RPC_LOG("%s: %s\n", "keepalive", Status::FromErrno());
  }
  if (!EnableOption(fd, IPPROTO_TCP, TCP_KEEPCNT)) {
    RPC_LOG("%s: %s\n", "keep CNT", Status::FromErrno());
  }
}

Status BindSource(int fd, const SocketAddr& source) {
  // Sharing has to be set up before bind, which could otherwise fail because another socket has
  // the port. Port 0 lets the system choose a free one.
  if (source.port() != 0) {
    SharePort(fd);
  }
  RPC_TRACE(3,
            source.ip().isIpv6() ? "Binding to local IPv6 socket [%s]:%d (%d)\n"
                                 : "Binding to local IPv4 socket %s:%d (%d)\n",
            source.ip(), source.port(), fd);
  sockaddr_storage address;
  const socklen_t size = source.toSockaddr(&address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    // Taken before the log call, which may change errno.
    const Status failure = Status::FromErrno();
    RPC_LOG("Failed to bind to %s [%s]:%u error: %d sock: %d\n", FamilyName(source), source.ip(),
            source.port(), failure, fd);
    return failure;
  }
  return Status::Ok();
}

Result<UniqueFd> ConnectOnce(const SocketAddr& source, const SocketAddr& server) {
  UniqueFd fd = OpenTcpSocket(server.ip().family());
  if (!fd) {
    const Status failure = Status::FromErrno();
    RPC_LOG("ConnectTo: socket error %d\n", failure);
    return failure;
  }
  VORN_TRY(BindSource(fd.get(), source));
  StartKeepalive(fd.get());
  // Small writes go out at once instead of waiting for the acknowledgement of earlier data.
  EnableOption(fd.get(), IPPROTO_TCP, TCP_NODELAY);

  sockaddr_storage address;
  const socklen_t size = server.toSockaddr(&address);
  // EINPROGRESS is the usual outcome on a non-blocking socket: the connection is still being set
  // up. After any other error, the return closes the socket through `fd`.
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 && errno != EINPROGRESS) {
    const Status failure = Status::FromErrno();
    RPC_LOG("Failed to connect to %s [%s]:%u error: %d sock: %d\n", FamilyName(server), server.ip(),
            server.port(), failure, fd.get());
    return failure;
  }
  return fd;
}

// The shared port can reach each peer only once, and an earlier connection may linger.
Result<UniqueFd> ConnectFrom(const IpAddr& source, uint16_t port, const SocketAddr& server) {
  Result<UniqueFd> fd = ConnectOnce({source, port}, server);
  // The retry opens a new socket, as one that is already bound cannot be bound again. With port 0
  // it would only repeat the same attempt, so the first result stands.
  if (port != 0 && (fd.code() == EADDRNOTAVAIL || fd.code() == EADDRINUSE)) {
    return ConnectOnce({source, 0}, server);
  }
  return fd;
}

Result<UniqueFd> ConnectBySubnet(const LocalAddresses& local, const SocketAddr& server,
                                 uint16_t port) {
  const std::vector<IpAddr> sources = local.GetLocalIpSources(server.ip());
  if (sources.empty()) {
    RPC_LOG("ConnectTo: No local client found to connect to server [%s]:%u\n", server.ip(),
            server.port());
    return Status(EHOSTUNREACH);
  }
  // The first source whose connect starts is taken. If that connect fails later, the remaining
  // sources are not tried here.
  for (const IpAddr& source : sources) {
    RPC_TRACE(3, "ConnectTo: Trying local client [%s]:%u to connect to server [%s]:%u\n", source,
              port, server.ip(), server.port());
    if (!LocalAddresses::IsIpOperational(source)) {
      RPC_TRACE(3, "ConnectTo: Skipping local client [%s]:%u as interface is down\n", source, port);
      continue;
    }
    Result<UniqueFd> fd = ConnectFrom(source, port, server);
    if (fd.ok()) {
      RPC_TRACE(3,
                "ConnectTo: Success connect from local client [%s]:%u to server [%s]:%u at sock: "
                "%d\n",
                source, port, server.ip(), server.port(), fd->get());
      return fd;
    }
    RPC_TRACE(3,
              "ConnectTo: Failed to connect from local client [%s]:%u to server [%s]:%u with err: "
              "%d\n",
              source, port, server.ip(), server.port(), fd.code());
  }
  RPC_LOG("ConnectTo: Failed to connect to server [%s]:%u with clients: %d\n", server.ip(),
          server.port(), sources.size());
  // The codes of the single tries are only traced: the caller gets this one whether the interfaces
  // were down or the connects failed.
  return Status(EHOSTUNREACH);
}

}  // namespace

Result<UniqueFd> ConnectTo(const LocalAddresses& local, const SocketAddr& server,
                           uint16_t source_port) {
  if (!server.ip().isValid()) {
    RPC_LOG("ConnectTo: invalid server, error %d\n", EFAULT);
    return Status(EFAULT);
  }
  if (local.SubnetsGovernSources()) {
    return ConnectBySubnet(local, server, source_port);
  }
  RPC_TRACE(3, "ConnectTo: Trying any local client to connect to server [%s]:%u\n", server.ip(),
            server.port());
  // Unlike in the subnet branch, the code of a failed try reaches the caller unchanged.
  return ConnectFrom(AnyAddress(server.ip().family()), source_port, server);
}

}  // namespace vorn::fs
