/*
 * Opens a listening socket and accepts on a thread of its own until the socket is shut down. The
 * callback runs on that thread, so the next connection is accepted only after it returns.
 */
#include "standin/net/listener.h"

#include <chrono>
#include <thread>

#include "standin/check.h"

namespace vorn::standin {
namespace {

Socket ListenAt(const Endpoint& endpoint) {
  auto socket = Socket::Listen(endpoint);
  Require(socket.ok(), "listen at " + endpoint.ToString());
  return *std::move(socket);
}

}  // namespace

Listener::Listener(const Endpoint& endpoint, std::function<void(Socket)> accepted)
    : socket_(ListenAt(endpoint)),
      thread_("standin-accept", [this, accepted = std::move(accepted)] { Run(accepted); }) {}

// Shutdown makes Accept fail with EINVAL, which ends Run. The thread is declared after the socket
// and so is destroyed first, while the socket still exists.
Listener::~Listener() { socket_.Shutdown(); }

void Listener::Run(const std::function<void(Socket)>& accepted) const {
  while (true) {
    auto connection = socket_.Accept();
    if (connection.ok()) {
      accepted(*std::move(connection));
    } else if (connection.status() == EINVAL) {
      return;
    } else {
      // The pause keeps a lasting failure from spinning the thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // Out of descriptors, for now.
    }
  }
}

}  // namespace vorn::standin
