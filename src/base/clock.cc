/*
 * Reads time from the system clocks or, once SetSource has installed one, from a replacement
 * source. The source pointer is stored with release and loaded with acquire, so a thread that sees
 * it also sees the object behind it set up. Watchers sit in one locked list, which AnnounceJump
 * walks to call each of them.
 */
#include "base/clock.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace vorn::fs {
namespace {

std::atomic<TimeSource*> g_source{nullptr};

TimeSource* Source() { return g_source.load(std::memory_order_acquire); }

struct Watchers {
  std::mutex mutex;
  std::list<std::function<void()>> entries;  // Guarded by mutex.
};

Watchers& AllWatchers() {
  // Never freed, so that a watcher destroyed late in process exit still finds the list.
  static auto* watchers = new Watchers;
  return *watchers;
}

}  // namespace

MonoTime Clock::Now() {
  TimeSource* source = Source();
  return source != nullptr ? source->Now() : std::chrono::steady_clock::now();
}

WallTime Clock::Wall() {
  TimeSource* source = Source();
  return source != nullptr ? source->Wall() : std::chrono::system_clock::now();
}

MonoTime Clock::After(Duration delay) {
  const MonoTime now = Now();
  // Compared by subtraction, since now + delay could itself overflow before the test.
  return delay >= kNever - now ? kNever : now + delay;
}

bool Clock::SkipSleep(Duration length) {
  TimeSource* source = Source();
  return source != nullptr && source->SkipSleep(length);
}

void Clock::SetSource(TimeSource* source) { g_source.store(source, std::memory_order_release); }

void Clock::AnnounceJump() {
  Watchers& watchers = AllWatchers();
  std::lock_guard lock(watchers.mutex);
  // The callbacks run under the lock, so a ClockWatcher destructor on another thread waits for
  // them; a callback that made or destroyed a watcher would lock the mutex twice.
  for (const auto& on_jump : watchers.entries) {
    on_jump();
  }
}

ClockWatcher::ClockWatcher(std::function<void()> on_jump) {
  Watchers& watchers = AllWatchers();
  std::lock_guard lock(watchers.mutex);
  // A list iterator stays valid while other watchers come and go.
  entry_ = watchers.entries.insert(watchers.entries.end(), std::move(on_jump));
}

ClockWatcher::~ClockWatcher() {
  Watchers& watchers = AllWatchers();
  std::lock_guard lock(watchers.mutex);
  watchers.entries.erase(entry_);
}

}  // namespace vorn::fs
