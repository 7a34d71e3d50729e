#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"

namespace vorn::fs {

// Watches descriptors of any number for one thread, level-triggered.
class EventLoop {
 public:
  class Watcher {
   public:
    // `events` are those of epoll. EPOLLPRI, EPOLLERR and EPOLLHUP come unasked.
    virtual void OnEvents(uint32_t events) = 0;

   protected:
    ~Watcher() = default;
  };

  Status Open();

  Status Watch(int fd, uint32_t events, Watcher* watcher);
  void Rewatch(int fd, uint32_t events);

  // Before the descriptor is closed. Its watcher gets no further event, not even of this batch.
  void Forget(int fd);

  // Waits for a batch of events, for ever with -1, and returns their number.
  int Wait(int timeout_ms);

  // Hands one event of that batch to its watcher.
  void Deliver(int index);

  // Ends the current wait, or the next. Any thread.
  void Poke();

  uint64_t wake_ups() const { return wake_ups_; }

 private:
  struct Entry {
    Watcher* watcher = nullptr;
    uint32_t generation = 0;  // tells a descriptor from an earlier one of the same number
    uint32_t events = 0;
  };

  struct Ready {
    uint64_t tag;
    uint32_t events;
  };

  Status Control(int operation, int fd);

  UniqueFd epoll_;
  UniqueFd poke_;
  std::vector<Entry> entries_;  // by descriptor
  std::vector<Ready> batch_;
  std::atomic<uint64_t> wake_ups_ = 0;
};

}  // namespace vorn::fs
