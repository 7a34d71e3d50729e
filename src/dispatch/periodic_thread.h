#pragma once

#include <memory>
#include <string_view>

#include "base/clock.h"
#include "base/status.h"
#include "dispatch/thread.h"
#include "dispatch/unique_function.h"

namespace vorn::fs {

// A background thread that makes a pass every `period`: the first a period after Start, each
// further one a period after the start of the one before. Missed passes are not made up for.
class PeriodicThread {
 public:
  PeriodicThread();
  ~PeriodicThread();  // Stops.

  // At most once.
  Status Start(std::string_view name, Duration period, Task pass);

  // Asks for a pass now, or right after the one that is running. Any thread; never waits.
  void Kick();

  // Ends the thread at once, waiting only for a pass that is running. A pass may call it too.
  void Stop();

 private:
  class Schedule;

  const std::shared_ptr<Schedule> schedule_;
  Thread thread_;
};

}  // namespace vorn::fs
