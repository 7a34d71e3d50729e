/*
 * Keeps a binding's connections in a fixed array whose first `size()` slots are filled. `Append`
 * builds the connection before it publishes the new size with release order, which pairs with the
 * acquire load in `size()`, so the RPC thread can walk without the mutex and never meet an empty
 * slot.
 */
#include "rpc/binding/connection_list.h"

#include <algorithm>

namespace vorn::fs {

RpcConnection* ConnectionList::Append(RpcChannel& channel, const IpAddr& addr, bool well_known) {
  MutexLock lock(mutex_);
  const size_t position = size();
  if (position == slots_.size()) {
    return nullptr;
  }
  slots_[position] = std::make_unique<RpcConnection>(channel, addr, well_known);
  size_.store(position + 1, std::memory_order_release);
  return slots_[position].get();
}

std::vector<IpAddr> ConnectionList::Addresses() const {
  MutexLock lock(mutex_);
  std::vector<IpAddr> addresses;
  for (const RpcConnection& connection : all()) {
    addresses.push_back(connection.addr());
  }
  return addresses;
}

size_t ConnectionList::CountConnected() const {
  MutexLock lock(mutex_);
  return Count(RpcConnection::State::kConnected);
}

size_t ConnectionList::Count(RpcConnection::State state) const {
  return std::ranges::count(all(), state, &RpcConnection::state);
}

RpcConnection* ConnectionList::FindById(uint32_t id) const {
  for (RpcConnection& connection : all()) {
    if (connection.established() && connection.session().id == id) {
      return &connection;
    }
  }
  return nullptr;
}

std::optional<uint32_t> ConnectionList::SettledCapabilities() const {
  std::optional<uint32_t> common;
  for (const RpcConnection& connection : all()) {
    if (connection.socket() == nullptr) {
      continue;
    }
    const ConnectionSession& session = connection.session();
    if (!session.settled) {
      return std::nullopt;
    }
    // Capabilities 7 and 7 give 7, while 7 and 3 give 0, which no later connection can raise
    // again. Without an open socket the result stays empty.
    common = !common || *common == session.peer_capabilities ? session.peer_capabilities : 0;
  }
  return common;
}

void ConnectionList::Remove(RpcConnection& connection) {
  MutexLock lock(mutex_);
  const auto end = slots_.begin() + size();
  // The connection must be in the list. Later ones move down a slot, so the order holds: removing
  // A from A, B, C leaves B, C.
  const auto slot =
      std::ranges::find(slots_.begin(), end, &connection, &std::unique_ptr<RpcConnection>::get);
  slot->reset();
  std::move(slot + 1, end, slot);
  --size_;
}

}  // namespace vorn::fs
