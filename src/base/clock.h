#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>

namespace vorn::fs {

using Duration = std::chrono::nanoseconds;
using Micros = std::chrono::microseconds;
using Millis = std::chrono::milliseconds;
using Seconds = std::chrono::seconds;
using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// The deadline that is never reached.
inline constexpr MonoTime kNever = MonoTime::max();

// What a test puts in the place of the system's clocks. Called from any thread.
class TimeSource {
 public:
  virtual ~TimeSource() = default;

  virtual MonoTime Now() = 0;
  virtual WallTime Wall() = 0;

  // Hears of every sleep. True lets the sleeper go on at once.
  virtual bool SkipSleep(Duration length) = 0;
};

// The one place where the library reads the time. Any thread; no lock and no system call.
class Clock {
 public:
  // Monotonic time, for deadlines, ages and expiries. It may be close to 0.
  static MonoTime Now();
  static int64_t NowMs() { return Count<Millis>(Now()); }
  static int64_t NowSeconds() { return Count<Seconds>(Now()); }

  // Time since the epoch, for what is shown, stored or sent. It may jump either way.
  static WallTime Wall();
  static int64_t WallMicros() { return Count<Micros>(Wall()); }
  static int64_t WallMs() { return Count<Millis>(Wall()); }
  static int64_t WallSeconds() { return Count<Seconds>(Wall()); }

  // Now() + delay, or kNever where that would overflow.
  static MonoTime After(Duration delay);

  // Announces a sleep; true if the time source wants it skipped.
  static bool SkipSleep(Duration length);

  // Replaces the system's clocks. `source` must live as long as the process.
  static void SetSource(TimeSource* source);

  // Tells every ClockWatcher that the source has moved the time.
  static void AnnounceJump();

 private:
  template <typename Unit, typename TimePoint>
  static int64_t Count(TimePoint time) {
    return std::chrono::duration_cast<Unit>(time.time_since_epoch()).count();
  }
};

// Held by whoever blocks in the system until a deadline, so as to look at the clock again when it
// jumps. `on_jump` runs on the announcing thread, never after the destructor has returned, and
// must not make or destroy a watcher.
class ClockWatcher {
 public:
  explicit ClockWatcher(std::function<void()> on_jump);
  ~ClockWatcher();

  ClockWatcher(const ClockWatcher&) = delete;
  ClockWatcher& operator=(const ClockWatcher&) = delete;

 private:
  std::list<std::function<void()>>::iterator entry_;
};

}  // namespace vorn::fs
