#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "rpc/net/rpc_socket.h"

namespace vorn::fs {

// Owns the sockets of one RPC instance and keeps them watched. RPC thread only.
class SocketTable {
 public:
  explicit SocketTable(RpcServer& server) : server_(server) {}

  // Starts to read `fd`, which must not block.
  Result<RpcSocket*> Add(UniqueFd fd, const SocketAddr& peer, uint16_t listen_port);

  // The socket's own business when it closes.
  void Remove(RpcSocket& socket);

  // Frees the sockets that have closed. Only between two passes of the loop.
  void FreeClosed() { closed_.clear(); }

  // The connection of a descriptor, or null.
  RpcConnection* LookupConnection(int fd) const;

  // Those that have a socket. A copy, so that the caller may close them while it walks them.
  std::vector<RpcConnection*> Connections() const;

 private:
  RpcServer& server_;
  std::unordered_map<int, std::unique_ptr<RpcSocket>> open_;
  std::vector<std::unique_ptr<RpcSocket>> closed_;
};

}  // namespace vorn::fs
