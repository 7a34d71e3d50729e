#pragma once

#include <gmock/gmock.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "support/stream_capture.h"

namespace vorn::test {

// A call that must refuse an argument, and the one line it writes to standard error.
struct Refusal {
  const char* call;
  std::function<int32_t()> run;
  const char* line;
};

// Each refusal is EINVAL with exactly its one line.
inline void ExpectRefusals(std::span<const Refusal> refusals) {
  for (const Refusal& refusal : refusals) {
    int32_t result = 0;
    const std::string written = Captured(stderr, [&] { result = refusal.run(); });
    EXPECT_EQ(result, EINVAL) << refusal.call;
    EXPECT_EQ(written, refusal.line) << refusal.call;
  }
}

}  // namespace vorn::test
