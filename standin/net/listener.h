#pragma once

#include <functional>

#include "standin/net/endpoint.h"
#include "standin/net/socket.h"
#include "standin/net/thread.h"

namespace vorn::standin {

// Listens at one endpoint for as long as it exists, and hands over connections on its own thread.
class Listener {
 public:
  Listener(const Endpoint& endpoint, std::function<void(Socket)> accepted);
  ~Listener();

 private:
  void Run(const std::function<void(Socket)>& accepted) const;

  const Socket socket_;
  Thread thread_;
};

}  // namespace vorn::standin
