#include "rpc/net/entrances.h"

#include <sys/epoll.h>

#include <string>

#include "rpc/binding/channel.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_trace.h"

namespace vorn::fs {
namespace {

constexpr size_t kMaxListeners = 4;
constexpr std::string_view kLoopbackSubnets = "127.0.0.1/8,::1/8";

}  // namespace

Result<uint16_t> RpcEntrances::ListenOn(uint16_t port, bool advertise_bound_port) {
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

  RpcListener& listener = listeners_.emplace_back(
      server_.loop(), server_.native_family(),
      [this](UniqueFd fd, const SocketAddr& peer) { Admit(std::move(fd), peer); });
  if (const Status opened = listener.Open(port); !opened.ok()) {
    listeners_.pop_back();
    return opened;
  }

  const uint16_t advertised = advertise_bound_port ? listener.port() : port;
  RpcBinding* own = server_.bindings().GetBindingTo(
      {.ips = ips, .port = advertised, .flags = kBindingNeverLocal, .listen_port = advertised});
  own->channel().MakeLocal(RpcChannel::State::kOwn, server_.queue());
  return listener.port();
}

void RpcEntrances::Admit(UniqueFd fd, const SocketAddr& peer) {
  if (!IpInGivenSubnets(peer.ip(), white_list_)) {
    RPC_TRACE(1, "Not in white-list, rejecting %s\n", peer.ip());
    return;
  }
  RPC_TRACE(1, "Accept: sock %d\n", fd.get());
  // A socket that cannot be watched is closed, which is all that the peer needs to know.
  server_.sockets().Add(std::move(fd), peer, server_.port()).status().IgnoreError();
}

Status RpcEntrances::ListenOnUdpSocket(UniqueFd fd) {
  const SocketAddr peer = GetPeer(fd.get());
  return server_.sockets().Add(std::move(fd), peer, server_.port()).status();
}

Status RpcEntrances::SetCallbackSocket(UniqueFd fd, SocketCallback callback) {
  if (callback_fd_) {
    return Status(EBUSY);
  }
  VORN_TRY(server_.loop().Watch(fd.get(), EPOLLIN, this));
  callback_fd_ = std::move(fd);
  callback_ = std::move(callback);
  return Status::Ok();
}

void RpcEntrances::OnEvents(uint32_t /*events*/) {
  if (callback_(callback_fd_.get())) {
    server_.loop().Forget(callback_fd_.get());
    callback_fd_.reset();
    callback_ = nullptr;
  }
}

void RpcEntrances::InitWhiteList(std::string_view list) {
  white_list_ = ExtractSubnets(std::string(kLoopbackSubnets).append(list));
}

void RpcEntrances::AcceptONCRequestsOnlyFrom(std::optional<std::string_view> list) {
  onc_allowed_ = ExtractSubnets(list.value_or(kLoopbackSubnets));
}

}  // namespace vorn::fs
