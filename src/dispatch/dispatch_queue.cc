/*
 * Runs one queue's tasks and timers on its serving thread. Post fills posted_ under the mutex,
 * BeginRound swaps that into round_, and RunPass drains round_ before it turns to the timers.
 * AnnounceSleep and PokeIfAsleep share asleep_, through which a post wakes a sleeping server.
 */
#include "dispatch/dispatch_queue.h"

#include <algorithm>
#include <utility>

namespace vorn::fs {

void DispatchQueue::Post(std::span<Task> tasks, Site site) {
  {
    const std::lock_guard lock(mutex_);
    for (Task& task : tasks) {
      posted_.push_back({std::move(task), site});
    }
  }
  PokeIfAsleep();
}

std::vector<DispatchQueue::Site> DispatchQueue::History() const {
  const uint64_t end = tasks_run_.load(std::memory_order_acquire);
  std::vector<Site> sites;
  // After 11 tasks this runs from 3 to 10, after 5 from 0 to 4.
  for (uint64_t i = end - std::min<uint64_t>(end, kHistorySize); i < end; ++i) {
    sites.push_back(history_[i % kHistorySize].load(std::memory_order_relaxed));
  }
  return sites;
}

void DispatchQueue::Attach(Task poke) {
  poke_ = std::move(poke);
  clock_watcher_.emplace([this] { PokeIfAsleep(); });
}

TimerId DispatchQueue::AddTimer(MonoTime due, Task task, Site site) {
  // One that is overdue from the start must not get into the round that is running.
  const TimerId timer{std::max(due, round_start_.due), ++timers_armed_};
  timers_.emplace(timer, Item{std::move(task), site});
  return timer;
}

std::optional<Duration> DispatchQueue::TimeToFirstTimer() const {
  if (timers_.empty()) {
    return std::nullopt;
  }
  const MonoTime now = Clock::Now();
  return std::max(timers_.begin()->first.due, now) - now;
}

bool DispatchQueue::AnnounceSleep() {
  // A round cut short by the pass limit leaves work here that posted_ does not show.
  if (next_ < round_.size()) {
    return false;
  }
  const std::lock_guard lock(mutex_);
  asleep_ = posted_.empty();
  return posted_.empty();
}

bool DispatchQueue::RunPass() {
  AnnounceAwake();
  if (RoundIsOver()) {
    BeginRound();
  }
  int count = 0;
  for (; count < GlobalDispatch::kPassLimit && !RoundIsOver(); ++count) {
    const Item item = TakeNext();
    const uint64_t index = tasks_run_.load(std::memory_order_relaxed);
    history_[index % kHistorySize].store(item.site, std::memory_order_relaxed);
    tasks_run_.store(index + 1, std::memory_order_release);
    item.task();
  }
  return count > 0;
}

void DispatchQueue::PokeIfAsleep() {
  // The plain read spares the exchange while the server is awake. The exchange lets just one of
  // several posters poke.
  if (asleep_ && asleep_.exchange(false)) {
    poke_();
  }
}

void DispatchQueue::BeginRound() {
  round_.clear();
  next_ = 0;
  {
    const std::lock_guard lock(mutex_);
    round_.swap(posted_);
  }
  // With 5 timers armed so far the mark is {now, 6}: timer 5 due at this very time is below it,
  // but the next one armed, number 6, is not.
  round_start_ = {timers_.empty() ? MonoTime::min() : Clock::Now(), timers_armed_ + 1};
}

DispatchQueue::Item DispatchQueue::TakeNext() {
  if (next_ < round_.size()) {
    return std::move(round_[next_++]);
  }
  return std::move(timers_.extract(timers_.begin()).mapped());
}

}  // namespace vorn::fs
