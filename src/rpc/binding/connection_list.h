#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <vector>

#include "dispatch/mutex.h"
#include "rpc/binding/connection.h"
#include "rpc/rpc_binding.h"

namespace vorn::fs {

// The connections of one binding, in the order in which its addresses are tried. Any thread may
// append while the RPC thread walks the list without a lock; only that thread removes.
class ConnectionList {
 public:
  // ---- Any thread. ----

  size_t size() const { return size_.load(std::memory_order_acquire); }

  // Null when the list is full.
  RpcConnection* Append(RpcChannel& channel, const IpAddr& addr, bool well_known);

  std::vector<IpAddr> Addresses() const;
  size_t CountConnected() const;

  // ---- RPC thread. ----

  auto all() const {
    return std::span(slots_.data(), size()) |
           std::views::transform([](const auto& slot) -> RpcConnection& { return *slot; });
  }

  size_t Count(RpcConnection::State state) const;

  // The open connection with this id, or null.
  RpcConnection* FindById(uint32_t id) const;

  // The next connection in turn that `fits`, or null.
  template <typename Predicate>
  RpcConnection* RoundRobin(Predicate fits) {
    const size_t count = size();
    for (size_t probes = 0; probes < count; ++probes) {
      RpcConnection& candidate = *slots_[cursor_ % count];
      cursor_ = (cursor_ + 1) % count;
      if (fits(candidate)) {
        return &candidate;
      }
    }
    return nullptr;
  }

  // What the open connections agree that the peer can do, once all of them have settled.
  std::optional<uint32_t> SettledCapabilities() const;

  // Destroys a closed connection.
  void Remove(RpcConnection& connection);

 private:
  mutable Mutex mutex_;  // held for every change, and by readers on other threads
  std::array<std::unique_ptr<RpcConnection>, RpcBinding::kMaxAddresses> slots_;
  std::atomic<size_t> size_ = 0;
  size_t cursor_ = 0;
};

}  // namespace vorn::fs
