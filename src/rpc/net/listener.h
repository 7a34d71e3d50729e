#pragma once

#include <cstdint>
#include <functional>

#include "base/socket_addr.h"
#include "base/status.h"
#include "rpc/net/event_loop.h"
#include "rpc/net/sockets.h"

namespace vorn::fs {

// One listening socket, which lives as long as its loop.
class RpcListener final : public EventLoop::Watcher {
 public:
  using AcceptHook = std::function<void(UniqueFd fd, const SocketAddr& peer)>;

  RpcListener(EventLoop& loop, IpFamily family, AcceptHook accepted)
      : loop_(loop), family_(family), accepted_(std::move(accepted)) {}

  // Port 0 lets the system choose.
  Status Open(uint16_t port);
  uint16_t port() const { return socket_.port; }

  void OnEvents(uint32_t events) override;

 private:
  void Accept();
  void Reopen();
  void Pause();

  EventLoop& loop_;
  const IpFamily family_;
  const AcceptHook accepted_;
  BoundSocket socket_;
};

}  // namespace vorn::fs
