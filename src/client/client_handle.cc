#include "client/client_handle.h"

#include "client/vor_client.h"

namespace vorn::fs {

ClientHandle::ClientHandle(VorClient& client) : client_(client.weak_from_this().lock()) {
  // A client that is being destroyed has no owners left, but waits for its own threads, and only
  // those can still get here.
  if (client_ == nullptr) client_ = std::shared_ptr<VorClient>(client_, &client);
  client_->usage().Acquire();
}

ClientHandle::ClientHandle(const ClientHandle& other) : client_(other.client_) {
  if (client_ != nullptr) client_->usage().Acquire();
}

ClientHandle& ClientHandle::operator=(ClientHandle other) noexcept {
  client_.swap(other.client_);
  return *this;
}

ClientHandle::~ClientHandle() {
  if (client_ != nullptr) client_->usage().Release();
}

}  // namespace vorn::fs
