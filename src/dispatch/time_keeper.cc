/*
 * Detects stalls by sleeping briefly in a detached thread and measuring how much time really
 * passed between two readings.
 */
#include "dispatch/time_keeper.h"

#include <atomic>
#include <utility>

#include "base/clock.h"
#include "base/format.h"
#include "dispatch/event.h"
#include "dispatch/thread.h"

namespace vorn::fs {
namespace {

constexpr Millis kReadingInterval{20};
constexpr Millis kLongestSilentGap{500};

std::atomic<bool> g_started{false};

void Watch(const TimeKeeper::LineSink& log, MonoTime last_reading) {
  const Event never_set;
  for (;;) {
    never_set.WaitUntil(last_reading + kReadingInterval);
    const MonoTime now = Clock::Now();
    const auto gap = std::chrono::duration_cast<Millis>(now - last_reading);
    // The gap includes the 20 ms wait and is cut to whole milliseconds: 500.9 ms stays silent, 501
    // ms is logged.
    if (gap > kLongestSilentGap) {
      log(StrFormat("TimeKeeper thread is not scheduled for %llu ms\n", gap.count()));
    }
    last_reading = now;
  }
}

}  // namespace

Status TimeKeeper::Start(LineSink log) {
  if (g_started.exchange(true)) {
    return Status::Ok();
  }
  const Status started =
      StartThread("TimeKeeper", [log = std::move(log), now = Clock::Now()] { Watch(log, now); });
  // A failed start clears the flag, so a later call can try again.
  g_started = started.ok();
  return started;
}

}  // namespace vorn::fs
