#pragma once

#include <memory>

namespace vorn::fs {

class VorClient;

// One use of a client: a connection, an open file, an operation in flight. A client lives at least
// as long as its handles, and is idle from the moment its last one goes. A handle may be dropped
// on any thread or fiber.
class ClientHandle {
 public:
  ClientHandle() = default;
  explicit ClientHandle(VorClient& client);

  ClientHandle(const ClientHandle& other);
  ClientHandle(ClientHandle&& other) noexcept = default;
  ClientHandle& operator=(ClientHandle other) noexcept;
  ~ClientHandle();

  explicit operator bool() const { return client_ != nullptr; }
  VorClient* get() const { return client_.get(); }
  VorClient& operator*() const { return *client_; }
  VorClient* operator->() const { return client_.get(); }

 private:
  std::shared_ptr<VorClient> client_;
};

}  // namespace vorn::fs
