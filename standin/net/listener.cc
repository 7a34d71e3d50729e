#include "standin/net/listener.h"

#include <chrono>

#include "standin/check.h"
#include "standin/net/quiet_thread.h"

namespace vorn::standin {

Listener::Listener(const Endpoint& endpoint, std::function<void(Socket)> accepted) {
  auto socket = Socket::Listen(endpoint);
  Require(socket.ok(), "listen at " + endpoint.ToString());
  socket_ = *std::move(socket);
  thread_ = StartQuietThread([this, accepted = std::move(accepted)] { Run(accepted); });
}

Listener::~Listener() {
  socket_.Shutdown();
  thread_.join();
}

void Listener::Run(const std::function<void(Socket)>& accepted) const {
  while (true) {
    auto connection = socket_.Accept();
    if (connection.ok()) {
      accepted(*std::move(connection));
    } else if (connection.status() == EINVAL) {
      return;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // Out of descriptors, for now.
    }
  }
}

}  // namespace vorn::standin
