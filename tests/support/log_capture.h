#pragma once

#include <cstdio>
#include <string>

#include "base/trace.h"

namespace vorn::test {

// Collects the trace log while it lives, setting the log up if need be. One at a time.
//
//   LogCapture log(Module::Client, TraceLevel::kDebug);
//   ...
//   EXPECT_THAT(log.Text(), HasSubstr("Backoff"));
class LogCapture {
 public:
  LogCapture();

  // Also sets a module's level, for the rest of the test.
  LogCapture(fs::Module moduleId, fs::TraceLevel level);
  ~LogCapture();

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line so far, buffered ones included.
  std::string Text() const;
  bool Contains(std::string_view text) const { return Text().find(text) != std::string::npos; }

 private:
  FILE* const stream_;
};

}  // namespace vorn::test
