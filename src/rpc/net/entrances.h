#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "rpc/net/listener.h"
#include "rpc/net/subnets.h"

namespace vorn::fs {

class RpcServer;
struct RdmaEndpoint;

// The ways into one RPC instance, and who may use them. RPC thread only, once that runs.
class RpcEntrances final : private EventLoop::Watcher {
 public:
  // Handles a readable socket; true ends the watch and closes the socket.
  using SocketCallback = std::function<bool(int fd)>;

  explicit RpcEntrances(RpcServer& server) : server_(server) {}

  // Opens one more of at most four listening sockets (E2BIG) and returns its port. Our own
  // addresses with that port, or else with `port` as it was asked for, become a local binding.
  Result<uint16_t> ListenOn(uint16_t port, bool advertise_bound_port, uint16_t rdma_port = 0);

  // Opens the one listening socket for ONC RPC clients (EBUSY) and returns its port. The white list
  // does not apply there.
  Result<uint16_t> ListenONC(uint16_t port, uint16_t rdma_port = 0);

  // Reads frames from a datagram socket.
  Status ListenOnUdpSocket(UniqueFd fd);

  // Leaves one socket to the host. EBUSY while there is one.
  Status SetCallbackSocket(UniqueFd fd, SocketCallback callback);

  // From now on admits only loopback peers and those of `list`, which starts with a comma.
  void InitWhiteList(std::string_view list);

  // Kept for the host's ONC service; without a list, loopback peers only.
  void AcceptONCRequestsOnlyFrom(std::optional<std::string_view> list);
  const std::optional<std::vector<Subnet>>& onc_allowed() const { return onc_allowed_; }

 private:
  void Admit(UniqueFd fd, const SocketAddr& peer);
  void AdmitOnc(UniqueFd fd, const SocketAddr& peer);
  void AnnounceToRdma(const RdmaEndpoint& endpoint) const;
  void OnEvents(uint32_t events) override;

  RpcServer& server_;
  std::list<RpcListener> listeners_;
  std::optional<RpcListener> onc_listener_;
  std::vector<Subnet> white_list_;
  std::optional<std::vector<Subnet>> onc_allowed_;
  UniqueFd callback_fd_;
  SocketCallback callback_;
};

}  // namespace vorn::fs
