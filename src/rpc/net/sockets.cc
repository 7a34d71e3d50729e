/*
 * Opens, binds and queries TCP sockets, turning errno into a Status or Result. Listen and
 * BindToEphemeralPort both go through OpenForAnyAddress and BindToAnyAddress, then ask LocalPort
 * for the number, because binding to port 0 leaves the choice to the system. A UniqueFd holds the
 * descriptor throughout, so an early return closes it. The peer queries share PeerName. The rest
 * converts addresses to the system's form and changes the SIGPIPE action of the whole process.
 */
#include "rpc/net/sockets.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>

#include "rpc/rpc_trace.h"

namespace vorn::fs {
namespace {

constexpr int kListenBacklog = 3000;

sockaddr* AsSockaddr(sockaddr_storage& storage) { return reinterpret_cast<sockaddr*>(&storage); }

Result<UniqueFd> OpenForAnyAddress(IpFamily family) {
  UniqueFd fd = OpenTcpSocket(family);
  if (!fd) {
    // Saved before logging, which could itself change errno.
    const Status failure = Status::FromErrno();
    RPC_LOG("socket: error %d\n", failure);
    return failure;
  }
  if (family == AF_INET6) {
    const int off = 0;
    // With this option off, an IPv6 socket also takes IPv4 peers, as mapped addresses. It has to
    // be set before bind. The result is not checked, so a refusal does not fail the open.
    setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  }
  return fd;
}

// `caller` is for the log.
Status BindToAnyAddress(int fd, IpFamily family, uint16_t port, const char* caller) {
  sockaddr_storage address;
  const socklen_t size = SocketAddr(AnyAddress(family), port).toSockaddr(&address);
  if (bind(fd, AsSockaddr(address), size) != 0) {
    const Status failure = Status::FromErrno();
    RPC_LOG("%s: %d: bind: error %d port %d\n", caller, __LINE__, failure, port);
    return failure;
  }
  return Status::Ok();
}

// The other end of a socket as the system gives it. `caller` is for the log.
bool PeerName(int fd, const char* caller, sockaddr_storage* address) {
  // The size goes both ways: the room available on entry, the length of the address on return.
  socklen_t size = sizeof(*address);
  if (getpeername(fd, AsSockaddr(*address), &size) != 0) {
    RPC_LOG("%s getpeername: error %d for socket %d\n", caller, Status::FromErrno(), fd);
    return false;
  }
  return true;
}

Result<uint16_t> LocalPort(int fd) {
  sockaddr_storage address;
  socklen_t size = sizeof(address);
  if (getsockname(fd, AsSockaddr(address), &size) != 0) {
    return Status::FromErrno();
  }
  return SocketAddr::From(AsSockaddr(address)).port();
}

}  // namespace

// The probe socket is a temporary that closes at the end of this expression; only whether it
// opened matters.
IpFamily GetNativeIpAddrFamily() { return OpenTcpSocket(AF_INET6) ? AF_INET6 : AF_INET; }

IpAddr AnyAddress(IpFamily family) {
  return family == AF_INET6 ? IpAddr(Ipv6Addr()) : IpAddr::V4(INADDR_ANY);
}

UniqueFd OpenTcpSocket(IpFamily family) {
  return UniqueFd(socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
}

bool EnableOption(int fd, int level, int option) {
  const int on = 1;
  return setsockopt(fd, level, option, &on, sizeof(on)) == 0;
}

void SharePort(int fd) {
  EnableOption(fd, SOL_SOCKET, SO_REUSEADDR);
  EnableOption(fd, SOL_SOCKET, SO_REUSEPORT);
}

Result<BoundSocket> Listen(IpFamily family, uint16_t port) {
  VORN_ASSIGN(UniqueFd fd, OpenForAnyAddress(family));
  // Must come before bind. It lets a restarted server take its port again while old connections
  // are still in TIME_WAIT.
  EnableOption(fd.get(), SOL_SOCKET, SO_REUSEADDR);
  EnableOption(fd.get(), IPPROTO_TCP, TCP_NODELAY);
  const char* caller = family == AF_INET6 ? "ListenIPv6" : "ListenIPv4";
  VORN_TRY(BindToAnyAddress(fd.get(), family, port, caller));

  const Result<uint16_t> bound = LocalPort(fd.get());
  if (!bound.ok()) {
    RPC_LOG("getsockname: error %d\n", bound.code());
    return bound.status();
  }
  if (listen(fd.get(), kListenBacklog) != 0) {
    const Status failure = Status::FromErrno();
    RPC_LOG("listen: error %d\n", failure);
    return failure;
  }
  return BoundSocket{std::move(fd), *bound};
}

Result<BoundSocket> BindToEphemeralPort(IpFamily family) {
  VORN_ASSIGN(UniqueFd fd, OpenForAnyAddress(family));
  const char* caller = family == AF_INET6 ? "BindToEphemeralIPv6Port" : "BindToEphemeralIPv4Port";
  VORN_TRY(BindToAnyAddress(fd.get(), family, 0, caller));
  SharePort(fd.get());  // only now, or Linux could choose a port that another process shares too

  const Result<uint16_t> bound = LocalPort(fd.get());
  if (!bound.ok()) {
    RPC_LOG("%s: %d: getsockname: error %d port %d\n", caller, __LINE__, bound.code(), 0);
    return bound.status();
  }
  RPC_TRACE(3, "client socket %d is bound to ephemeral port %d\n", fd.get(), *bound);
  return BoundSocket{std::move(fd), *bound};
}

Status PendingError(int fd) {
  int error = 0;
  socklen_t size = sizeof(error);
  // Reading SO_ERROR also clears it, so a second call gives 0 unless another error has come since.
  // A refused connect shows up here as ECONNREFUSED.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    const Status failure = Status::FromErrno();
    RPC_LOG("%s: %s\n", "getsockopt", failure);
    return failure;
  }
  return Status(error);
}

SocketAddr GetPeer(int fd) {
  sockaddr_storage address;
  if (!PeerName(fd, "GetPeer", &address)) {
    return {};
  }
  const SocketAddr peer = SocketAddr::From(AsSockaddr(address));
  // An odd address is only logged; the caller still gets it and has to check it.
  if (peer.port() == 0 || !peer.ip().isValid()) {
    RPC_LOG("GetPeer ERROR getpeername: address %s port %u for socket %d\n", peer.ip(), peer.port(),
            fd);
  }
  return peer;
}

uint32_t GetPeerIp(int fd) {
  IpAddr peer;
  GetPeerIp(fd, &peer);
  // An IPv6 peer ends up as 0 too, since only an IPv4 address fits the return type.
  return peer.isIpv4() ? peer.ipv4() : 0;
}

void GetPeerIp(int fd, IpAddr* addr) {
  sockaddr_storage address;
  if (PeerName(fd, "GetPeerIp", &address)) {
    addr->CopyFrom(AsSockaddr(address));
  }
}

Status GetIPv4SocketAddr(in_addr* out, const IpAddr* addr) {
  if (addr == nullptr || !addr->isValid()) {
    out->s_addr = htonl(INADDR_ANY);
    return Status::Ok();
  }
  if (addr->isIpv6()) {
    // All bits are set, so the value is the same in either byte order and needs no htonl.
    out->s_addr = INADDR_NONE;
    return Status(EINVAL);
  }
  out->s_addr = htonl(addr->ipv4());
  return Status::Ok();
}

Status GetIPv6SocketAddr(in6_addr* out, const IpAddr* addr) {
  if (addr == nullptr || !addr->isValid()) {
    *out = in6addr_any;
    return Status::Ok();
  }
  if (addr->isIpv4()) {
    return Status(EINVAL);
  }
  // These bytes are already in network order, so they are copied without a swap.
  std::ranges::copy(addr->ipv6().bytes, out->s6_addr);
  return Status::Ok();
}

void IgnoreDefaultSigpipe() {
  struct sigaction action = {};
  // The null argument makes this call a pure query. A handler that the host has installed, or an
  // existing SIG_IGN, is left alone. Once the signal is ignored, writing to a closed peer fails
  // with EPIPE instead.
  if (sigaction(SIGPIPE, nullptr, &action) == 0 && action.sa_handler == SIG_DFL) {
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
  }
}

}  // namespace vorn::fs
