#pragma once

#include <chrono>
#include <thread>

namespace vorn::test {

// Polls until `holds()` is true; false if it is not within a limit generous enough for a loaded
// machine. Counts real time, whatever the test clock does.
template <typename Predicate>
[[nodiscard]] bool Eventually(Predicate holds) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > limit) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

}  // namespace vorn::test
