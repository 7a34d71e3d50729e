#pragma once

#include "base/clock.h"
#include "dispatch/event.h"

namespace vorn::fs {

// Set once, when its owner shuts down; cuts short the sleeps that name it.
using StopFlag = Event;

// Pauses the calling fiber or thread between two tries. Returns false, at once, when `stop` is or
// becomes set. A test clock records these pauses and may skip them, so a loop that runs in the
// background rests with StopFlag::WaitFor instead, or is a PeriodicThread.
bool Sleep(Duration length, const StopFlag* stop = nullptr, Where where = Where::current());

}  // namespace vorn::fs
