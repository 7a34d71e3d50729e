#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/clock.h"
#include "dispatch/global_dispatch.h"
#include "dispatch/unique_function.h"

namespace vorn::fs {

// One queue of GlobalDispatch, which states the contract.
//
// The server works in rounds: it takes everything posted so far, runs that, and then the timers
// that were due when the round began. A pass ends with the round or at the pass limit.
class DispatchQueue {
 public:
  using Site = GlobalDispatch::Site;

  // ---- Any thread. ----

  // The right to serve the queue; only one caller gets it.
  bool Claim() { return !claimed_.exchange(true); }
  void Unclaim() { claimed_ = false; }
  bool claimed() const { return claimed_; }

  // Moves the tasks into the queue.
  void Post(std::span<Task> tasks, Site site);

  std::vector<Site> History() const;

  // ---- The serving thread. ----

  void Attach(Task poke);

  TimerId AddTimer(MonoTime due, Task task, Site site);
  void CancelTimer(TimerId timer) { timers_.erase(timer); }

  // Zero if that timer is due.
  std::optional<Duration> TimeToFirstTimer() const;

  // False if there is posted work. Otherwise the next post or jump of the clock pokes.
  bool AnnounceSleep();
  void AnnounceAwake() { asleep_ = false; }

  bool RunPass();

 private:
  static constexpr size_t kHistorySize = 8;

  struct Item {
    Task task;
    Site site;
  };

  void PokeIfAsleep();
  void BeginRound();
  bool RoundIsOver() const { return next_ == round_.size() && !TimerIsDue(); }
  bool TimerIsDue() const { return !timers_.empty() && timers_.begin()->first < round_start_; }
  Item TakeNext();

  std::atomic<bool> claimed_ = false;
  Task poke_;  // Set before the first sleep.
  std::optional<ClockWatcher> clock_watcher_;

  std::mutex mutex_;
  std::vector<Item> posted_;  // Guarded by mutex_.

  // Set under mutex_, and only while posted_ is empty, so no post can miss it.
  std::atomic<bool> asleep_ = false;

  // The serving thread's own.
  std::vector<Item> round_;
  size_t next_ = 0;
  std::map<TimerId, Item> timers_;
  uint64_t timers_armed_ = 0;
  TimerId round_start_;  // The timers below this belong to the round.

  // Written by the serving thread.
  std::array<std::atomic<Site>, kHistorySize> history_;
  std::atomic<uint64_t> tasks_run_ = 0;
};

}  // namespace vorn::fs
