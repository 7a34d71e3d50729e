#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/clock.h"
#include "base/status.h"
#include "base/unique_fd.h"

struct epoll_event;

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

  // Waits for a batch of events, for ever with -1, and returns their number. A wait that may
  // sleep while a request sent since the last look is in flight first watches the descriptors
  // for up to kWatchLooks looks without sleeping, a new request starting the count again: the
  // reply then finds the thread awake. A watch that ends without an event makes the next
  // kWaitsWithoutWatch waits sleep at once, so that an idle thread, or one whose replies come
  // late, does not spin, nor one on a machine whose cores are all busy. The watch is part of the
  // wait, which ends with its time-out all the same.
  int Wait(int timeout_ms);

  // After a request has been written, by any thread. Wakes a thread that sleeps in Wait, so that
  // it wakes while the request travels and watches for the reply, unless watches are off.
  void NoteSent();

  // Hands one event of that batch to its watcher.
  void Deliver(int index);

  // Ends the current wait, or the next. Any thread.
  void Poke();

  uint64_t wake_ups() const { return wake_ups_; }

  // A look is one poll of the descriptors and kPausesPerLook pauses of the processor, about a
  // microsecond in all: the watch lasts some 100 us after the last request was sent.
  static constexpr unsigned kWatchLooks = 100;
  static constexpr unsigned kPausesPerLook = 16;
  static constexpr unsigned kWaitsWithoutWatch = 16;

  // Watches of the thread that Wait ended with an event, and those that saw none.
  uint64_t watches_caught() const { return watches_caught_.load(std::memory_order_relaxed); }
  uint64_t watches_missed() const { return watches_missed_.load(std::memory_order_relaxed); }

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
  int Poll(int timeout_ms);
  int Watch(MonoTime deadline);
  static int MillisUntil(MonoTime deadline);
  bool ShouldWatch();
  int Gather(const epoll_event* events, int count, uint64_t sent_before);

  UniqueFd epoll_;
  UniqueFd poke_;
  std::vector<Entry> entries_;  // by descriptor
  std::vector<Ready> batch_;
  std::atomic<uint64_t> wake_ups_ = 0;

  std::atomic<uint64_t> sent_ = 0;      // requests written, ever
  std::atomic<bool> sleeping_ = false;  // the thread blocks in Wait: a send wakes it
  std::atomic<bool> watching_ = true;   // watches are on: a send may wake the thread
  uint64_t seen_sent_ = 0;              // the waiting thread's: sent_ at its last watch
  unsigned waits_without_watch_ = 0;    // the waiting thread's
  std::atomic<uint64_t> watches_caught_ = 0;
  std::atomic<uint64_t> watches_missed_ = 0;
};

}  // namespace vorn::fs
