/*
 * Indexes open sockets by descriptor and has the server's loop watch them, while closed ones move
 * to a second list and keep their objects until that list is cleared.
 */
#include "rpc/net/socket_table.h"

#include <sys/epoll.h>

#include "rpc/rpc_server.h"

namespace vorn::fs {

Result<RpcSocket*> SocketTable::Add(UniqueFd fd, const SocketAddr& peer, uint16_t listen_port) {
  auto socket = std::make_unique<RpcSocket>(server_, std::move(fd), peer, listen_port);
  RpcSocket* added = socket.get();
  // If this fails, the function returns and the local pointer destroys the socket, so the map
  // holds no unwatched one.
  VORN_TRY(server_.loop().Watch(added->fd(), EPOLLIN, added));
  open_[added->fd()] = std::move(socket);
  return added;
}

void SocketTable::Remove(RpcSocket& socket) {
  server_.loop().Forget(socket.fd());
  // The descriptor must still be in the map, because an empty node has no mapped value.
  closed_.push_back(std::move(open_.extract(socket.fd()).mapped()));
}

RpcConnection* SocketTable::LookupConnection(int fd) const {
  const auto found = open_.find(fd);
  return found != open_.end() ? found->second->connection() : nullptr;
}

std::vector<RpcConnection*> SocketTable::Connections() const {
  std::vector<RpcConnection*> connections;
  for (const auto& [fd, socket] : open_) {
    if (socket->connection() != nullptr) {
      connections.push_back(socket->connection());
    }
  }
  return connections;
}

}  // namespace vorn::fs
