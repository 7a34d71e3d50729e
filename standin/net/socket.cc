#include "standin/net/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <span>

#include "base/cpu_pause.h"

namespace vorn::standin {
namespace {

using fs::Result;
using fs::Status;

union SystemAddress {
  sockaddr any;
  sockaddr_in v4;
  sockaddr_in6 v6;
};

SystemAddress ToSystem(const Endpoint& endpoint) {
  SystemAddress system{.v6 = {}};
  const std::string bytes = endpoint.AddressBytes();
  if (endpoint.is_ipv6()) {
    system.v6 = {.sin6_family = AF_INET6, .sin6_port = htons(endpoint.port)};
    std::memcpy(&system.v6.sin6_addr, bytes.data(), sizeof(in6_addr));
  } else {
    system.v4 = {.sin_family = AF_INET, .sin_port = htons(endpoint.port)};
    std::memcpy(&system.v4.sin_addr, bytes.data(), sizeof(in_addr));
  }
  return system;
}

Endpoint Query(int (*query)(int, sockaddr*, socklen_t*), int fd) {
  SystemAddress system{.v6 = {}};
  socklen_t size = sizeof(system);
  query(fd, &system.any, &size);

  char text[INET6_ADDRSTRLEN] = "";
  if (system.any.sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &system.v6.sin6_addr, text, sizeof(text));
    return {text, ntohs(system.v6.sin6_port)};
  }
  inet_ntop(AF_INET, &system.v4.sin_addr, text, sizeof(text));
  return {text, ntohs(system.v4.sin_port)};
}

bool IsLoopback(const Endpoint& endpoint) {
  return endpoint.address == "::1" || endpoint.address.starts_with("127.");
}

// Drops `sent` bytes from the front of `vectors`.
std::span<iovec> Advance(std::span<iovec> vectors, size_t sent) {
  while (!vectors.empty() && sent >= vectors.front().iov_len) {
    sent -= vectors.front().iov_len;
    vectors = vectors.subspan(1);
  }
  if (!vectors.empty()) {
    vectors.front().iov_base = static_cast<char*>(vectors.front().iov_base) + sent;
    vectors.front().iov_len -= sent;
  }
  return vectors;
}

}  // namespace

Result<Socket> Socket::Open(const Endpoint& endpoint) {
  Socket opened(socket(endpoint.is_ipv6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (opened.fd_.get() < 0) return Status::FromErrno();
  opened.Enable(IPPROTO_TCP, TCP_NODELAY);  // Accepted sockets inherit it.
  return opened;
}

void Socket::Enable(int level, int option) const {
  const int on = 1;
  setsockopt(fd_.get(), level, option, &on, sizeof(on));
}

Result<Socket> Socket::Reserve(const Endpoint& endpoint) {
  if (!IsLoopback(endpoint)) return Status(EADDRNOTAVAIL);
  VORN_ASSIGN(Socket bound, Open(endpoint));
  bound.Enable(SOL_SOCKET, SO_REUSEADDR);
  const SystemAddress system = ToSystem(endpoint);
  if (bind(bound.fd_.get(), &system.any, sizeof(system)) != 0) return Status::FromErrno();
  return bound;
}

Result<Socket> Socket::Listen(const Endpoint& endpoint) {
  VORN_ASSIGN(Socket bound, Reserve(endpoint));
  if (listen(bound.fd_.get(), SOMAXCONN) != 0) return Status::FromErrno();
  return bound;
}

Result<Socket> Socket::Connect(const Endpoint& endpoint, std::chrono::seconds patience) {
  VORN_ASSIGN(Socket opened, Open(endpoint));
  const timeval limit{.tv_sec = patience.count()};
  setsockopt(opened.fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  const SystemAddress system = ToSystem(endpoint);
  if (TEMP_FAILURE_RETRY(connect(opened.fd_.get(), &system.any, sizeof(system))) != 0) {
    return Status::FromErrno();
  }
  return opened;
}

Result<Socket> Socket::Accept() const {
  Socket accepted(
      static_cast<int>(TEMP_FAILURE_RETRY(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC))));
  if (accepted.fd_.get() < 0) return Status::FromErrno();
  return accepted;
}

Endpoint Socket::local() const { return Query(getsockname, fd_.get()); }

Endpoint Socket::peer() const { return Query(getpeername, fd_.get()); }

Result<size_t> Socket::Read(char* out, size_t size) const {
  const ssize_t got = TEMP_FAILURE_RETRY(recv(fd_.get(), out, size, 0));
  if (got < 0) return Status(errno == EAGAIN ? ETIMEDOUT : errno);
  if (got == 0) return Status(ECONNRESET);
  return static_cast<size_t>(got);
}

Result<size_t> Socket::ReadNow(char* out, size_t size) const {
  const ssize_t got = TEMP_FAILURE_RETRY(recv(fd_.get(), out, size, MSG_DONTWAIT));
  if (got < 0) return Status(errno);
  if (got == 0) return Status(ECONNRESET);
  return static_cast<size_t>(got);
}

Status Socket::Write(const Payload& bytes) const {
  // A reply is a head and a few blocks, whose vectors need no allocation.
  constexpr size_t kFewSlices = 16;
  std::array<iovec, kFewSlices> few;
  std::vector<iovec> many(bytes.size() > kFewSlices ? bytes.size() : 0);
  const std::span<iovec> vectors =
      many.empty() ? std::span(few).first(bytes.size()) : std::span(many);
  std::ranges::transform(bytes, vectors.begin(), [](const Slice& slice) {
    return iovec{const_cast<char*>(slice.data()), slice.size()};
  });

  // sendmsg is writev with the choice not to get a SIGPIPE.
  for (std::span<iovec> rest = vectors; !rest.empty();) {
    const msghdr message{.msg_iov = rest.data(),
                         .msg_iovlen = std::min<size_t>(rest.size(), IOV_MAX)};
    const ssize_t sent = TEMP_FAILURE_RETRY(sendmsg(fd_.get(), &message, MSG_NOSIGNAL));
    if (sent < 0) return Status::FromErrno();
    rest = Advance(rest, sent);
  }
  return Status::Ok();
}

void Socket::StopWriting() const { shutdown(fd_.get(), SHUT_WR); }

void Socket::Shutdown() const { shutdown(fd_.get(), SHUT_RDWR); }

void Socket::Reset() const {
  // Connecting to nothing sends a reset while the descriptor, which other threads may be using,
  // stays open. The thread sanitizer would take the libc function for making a new descriptor.
  const sockaddr nowhere{.sa_family = AF_UNSPEC};
  syscall(SYS_connect, fd_.get(), &nowhere, sizeof(nowhere));
  Shutdown();
}

Result<size_t> SocketReader::ReadWatching(char* out, size_t size) {
  if (!watches_ || !watch_next_) return socket_.Read(out, size);
  if (waits_without_watch_ > 0) {
    --waits_without_watch_;
    return socket_.Read(out, size);
  }
  for (unsigned looks = 0; looks < kWatchLooks; ++looks) {
    const Result<size_t> got = socket_.ReadNow(out, size);
    if (got.ok() || got.status() != EAGAIN) {
      ++watches_caught_;
      skip_after_miss_ = kWaitsWithoutWatch;
      return got;
    }
    for (unsigned i = 0; i < kPausesPerLook; ++i) fs::CpuPause();
  }
  ++watches_missed_;
  waits_without_watch_ = skip_after_miss_;
  skip_after_miss_ = std::min(skip_after_miss_ * 2, kMostWaitsWithoutWatch);
  return socket_.Read(out, size);
}

Status SocketReader::Await() {
  if (!unread_.empty()) return Status::Ok();
  VORN_ASSIGN(const size_t got, ReadWatching(buffer_.data(), buffer_.size()));
  unread_ = {buffer_.data(), got};
  return Status::Ok();
}

void SocketReader::Drain() {
  while (Await().ok()) {
    unread_ = {};
  }
}

Status SocketReader::Read(char* out, size_t size) {
  while (size > 0) {
    size_t got = 0;
    if (unread_.empty() && size >= kBufferSize) {
      VORN_ASSIGN(got, ReadWatching(out, size));
    } else {
      VORN_TRY(Await());
      got = unread_.copy(out, size);
      unread_.remove_prefix(got);
    }
    out += got;
    size -= got;
  }
  return Status::Ok();
}

}  // namespace vorn::standin
