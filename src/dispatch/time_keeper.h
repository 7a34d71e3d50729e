#pragma once

#include <functional>
#include <string>

#include "base/status.h"

namespace vorn::fs {

// A thread that notices when the process gets no processor time. It keeps no clock for others,
// since reading the Clock is as cheap as reading a copy.
class TimeKeeper {
 public:
  using LineSink = std::function<void(const std::string& line)>;

  // Starts the thread unless it runs. `log` gets a line for every stall of more than 500 ms.
  static Status Start(LineSink log);
};

}  // namespace vorn::fs
