#pragma once

#include <cstdint>

#include "dispatch/sleep.h"

// The pauses between the tries of a request. Those that sleep end early when `stop` is set, which
// the caller's loop then sees for itself.

namespace vorn::fs {

// Sleeps min(num_tries, 90) seconds under hard mount, else 1, and returns the seconds.
int64_t CldbBackoff(int num_tries, bool hard_mount, const StopFlag* stop = nullptr,
                    Where where = Where::current());

// Sleeps a random time between the bounds, and returns it.
int64_t CldbRandomBackoff(uint64_t min_ms, uint64_t max_ms, const StopFlag* stop = nullptr,
                          Where where = Where::current());

// The seconds to pause after try 1, 2, ... of a tiering request: 0, 1, 2, 2, 4, 4, 8, 8, 16, 16 ...
// Does not sleep.
int64_t GatewayBackoffSecs(int num_tries, bool hard_mount);

// The seconds to pause between CLDB tries: those of CldbBackoff if `regular`, else 1. Does not
// sleep.
int64_t CldbFastBackoffSecs(bool regular, int num_tries, bool hard_mount);

}  // namespace vorn::fs
