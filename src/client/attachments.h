#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vorn::fs {

class VorClient;

// What an upper layer keeps for each client: its caches, tables and threads. It is built from
// `VorClient&` on first use, by a constructor that must not wait, and must not keep a ClientHandle.
class ClientAttachment {
 public:
  virtual ~ClientAttachment() = default;

  // Called on the monitor thread, once in each of its periods.
  virtual void MonitorPass() {}

  // Stops and joins whatever works in the background. The client's stop flag is set, and every
  // attachment and the core still exist. Attachments are shut down newest first, and then destroyed
  // in that order.
  virtual void Shutdown() {}
};

// The attachments of one client, at most one of each type. Thread-safe.
class ClientAttachments {
 public:
  explicit ClientAttachments(VorClient& client) : client_(client) {}
  ~ClientAttachments();

  // After the first call this is one load. T's constructor may get other attachments.
  template <typename T>
  T& Get() {
    static const size_t slot = NextSlot();
    ClientAttachment* found = slots_[slot].load(std::memory_order_acquire);
    if (found == nullptr) found = Attach(slot, [this] { return std::make_unique<T>(client_); });
    return static_cast<T&>(*found);
  }

  void MonitorPass();
  void Shutdown();

 private:
  static constexpr size_t kMaxTypes = 64;

  static size_t NextSlot();
  ClientAttachment* Attach(size_t slot,
                           const std::function<std::unique_ptr<ClientAttachment>()>& make);
  std::vector<ClientAttachment*> NewestFirst();

  VorClient& client_;
  std::array<std::atomic<ClientAttachment*>, kMaxTypes> slots_ = {};

  std::recursive_mutex mutex_;
  std::vector<std::unique_ptr<ClientAttachment>> owned_;  // Guarded by mutex_; oldest first.
};

}  // namespace vorn::fs
