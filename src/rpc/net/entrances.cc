/*
 * Opens the listening sockets of an RPC server and hands accepted connections to its socket table.
 * Ordinary peers must pass the white list first; ONC peers bypass it and get a reader of their
 * own. Opening an ordinary port also registers the machine's own addresses as a local binding and
 * announces the port to the RDMA layer. One further socket can be left to a host callback, which
 * the event loop reaches through this object as its watcher.
 */
#include "rpc/net/entrances.h"

#include <sys/epoll.h>

#include <string>

#include "rpc/binding/channel.h"
#include "rpc/onc/onc_reader.h"
#include "rpc/rdma/rdma_helper.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_trace.h"

namespace vorn::fs {
namespace {

constexpr size_t kMaxListeners = 4;
constexpr std::string_view kLoopbackSubnets = "127.0.0.1/8,::1/8";

// Their meaning is the RDMA layer's.
constexpr std::array<uint32_t, 5> kOncRdmaParameters = {512, 16, 128, 16, 128};

}  // namespace

Result<uint16_t> RpcEntrances::ListenOn(uint16_t port, bool advertise_bound_port,
                                        uint16_t rdma_port) {
  if (listeners_.size() == kMaxListeners) {
    return Status(E2BIG);
  }
  const std::vector<IpAddr>& ips = server_.local_addresses().all();
  if (ips.empty()) {
    RPC_LOG("No IPs found on the machine\n");
    return Status(EPERM);
  }
  for (const IpAddr& addr : ips) {
    RPC_TRACE(3, "Using IP [%s]:%u\n", addr, port);
  }

  // The listener is built in place and opened afterwards; a failed open removes it again, so that
  // it does not use up one of the four slots. In a list, it keeps its address when others are
  // added.
  RpcListener& listener = listeners_.emplace_back(
      server_.loop(), server_.native_family(),
      [this](UniqueFd fd, const SocketAddr& peer) { Admit(std::move(fd), peer); });
  if (const Status opened = listener.Open(port); !opened.ok()) {
    listeners_.pop_back();
    return opened;
  }

  // If port 0 is asked for and the listener gets, say, 40001, the binding and the RDMA layer see
  // 40001 with `advertise_bound_port` and 0 without it. The caller gets 40001 in both cases.
  const uint16_t advertised = advertise_bound_port ? listener.port() : port;
  RpcBinding* own = server_.bindings().GetBindingTo(
      {.ips = ips, .port = advertised, .flags = kBindingNeverLocal, .listen_port = advertised});
  own->channel().MakeLocal(RpcChannel::State::kOwn, server_.queue());
  AnnounceToRdma({.rdma_port = rdma_port, .tcp_port = advertised});
  return listener.port();
}

Result<uint16_t> RpcEntrances::ListenONC(uint16_t port, uint16_t rdma_port) {
  if (onc_listener_) {
    return Status(EBUSY);
  }
  onc_listener_.emplace(server_.loop(), server_.native_family(),
                        std::bind_front(&RpcEntrances::AdmitOnc, this));
  if (const Status opened = onc_listener_->Open(port); !opened.ok()) {
    // Left in place, a listener that did not open would make every later call fail with EBUSY.
    onc_listener_.reset();
    return opened;
  }
  if (rdma_port != 0) {
    AnnounceToRdma({.kind = RdmaEndpoint::kOnc,
                    .rdma_port = rdma_port,
                    .tcp_port = onc_listener_->port(),
                    .onc_parameters = kOncRdmaParameters});
  }
  return onc_listener_->port();
}

void RpcEntrances::AnnounceToRdma(const RdmaEndpoint& endpoint) const {
  const auto announce = Rdma().register_endpoint;
  if (announce == nullptr) {
    return;
  }
  std::vector<uint32_t> ipv4;
  for (const IpAddr& addr : server_.local_addresses().all()) {
    // Only IPv4 addresses are passed on. Without any, the announcement is still made, with an
    // empty list.
    if (addr.isIpv4()) {
      ipv4.push_back(addr.ipv4());
    }
  }
  announce(server_.instance(), server_.host_id(), ipv4, endpoint);
}

void RpcEntrances::AdmitOnc(UniqueFd fd, const SocketAddr& peer) {
  RPC_TRACE(1, "Accept: sock %d\n", fd.get());
  const Result<RpcSocket*> socket =
      server_.sockets().Add(std::move(fd), peer, onc_listener_->port());
  if (socket.ok()) {
    (*socket)->set_reader(NewOncReader(**socket));
  }
}

void RpcEntrances::Admit(UniqueFd fd, const SocketAddr& peer) {
  if (!IpInGivenSubnets(peer.ip(), white_list_)) {
    RPC_TRACE(1, "Not in white-list, rejecting %s\n", peer.ip());
    // Returning drops `fd`, which closes the connection.
    return;
  }
  RPC_TRACE(1, "Accept: sock %d\n", fd.get());
  // A socket that cannot be watched is closed, which is all that the peer needs to know.
  server_.sockets().Add(std::move(fd), peer, server_.port()).status().IgnoreError();
}

Status RpcEntrances::ListenOnUdpSocket(UniqueFd fd) {
  // Read in a statement of its own: among the arguments below, the move could empty `fd` before
  // get() ran.
  const SocketAddr peer = GetPeer(fd.get());
  return server_.sockets().Add(std::move(fd), peer, server_.port()).status();
}

Status RpcEntrances::SetCallbackSocket(UniqueFd fd, SocketCallback callback) {
  if (callback_fd_) {
    return Status(EBUSY);
  }
  // Watched before it is stored, so that after a failure the members are unchanged and a later
  // call does not get EBUSY.
  VORN_TRY(server_.loop().Watch(fd.get(), EPOLLIN, this));
  callback_fd_ = std::move(fd);
  callback_ = std::move(callback);
  return Status::Ok();
}

void RpcEntrances::OnEvents(uint32_t /*events*/) {
  if (callback_(callback_fd_.get())) {
    // Ending the watch needs the descriptor still open, so it comes before the close.
    server_.loop().Forget(callback_fd_.get());
    callback_fd_.reset();
    callback_ = nullptr;
  }
}

void RpcEntrances::InitWhiteList(std::string_view list) {
  // The two are joined as text: without its leading comma, the first entry of `list` would run
  // into the last loopback subnet. The result replaces the earlier white list, and connections
  // already admitted stay.
  white_list_ = ExtractSubnets(std::string(kLoopbackSubnets).append(list));
}

void RpcEntrances::AcceptONCRequestsOnlyFrom(std::optional<std::string_view> list) {
  // Loopback stands in only for an absent list. A given one is used alone, so it has to name
  // loopback itself if that is wanted.
  onc_allowed_ = ExtractSubnets(list.value_or(kLoopbackSubnets));
}

}  // namespace vorn::fs
