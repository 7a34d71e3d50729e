#pragma once

#include <chrono>

namespace vorn::standin {

// How long, in real time, the stand-in waits for a client before it lets the test fail. It is
// generous enough for a loaded machine.
inline constexpr std::chrono::seconds kPatience{30};

}  // namespace vorn::standin
