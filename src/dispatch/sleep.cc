#include "dispatch/sleep.h"

namespace vorn::fs {

bool Sleep(Duration length, const StopFlag* stop, Where where) {
  const StopFlag never_set;
  const StopFlag& flag = stop != nullptr ? *stop : never_set;
  if (flag.IsSet()) {
    return false;
  }
  // Fixed before the sleep is announced, so that whoever hears of it can advance the clock past it.
  const MonoTime end = Clock::After(length);
  // A skipped sleep is still a wait: a fiber gives its queue a turn.
  return !flag.WaitUntil(Clock::SkipSleep(length) ? Clock::Now() : end, where);
}

}  // namespace vorn::fs
