#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "base/trace/entry.h"

namespace vorn::fs {

// Makes the time stamps of lines, asking for the local time only once an hour.
class TimeCache {
 public:
  // Makes text() "2024-05-07 12:34:56,1234". False if it says that already.
  bool FormatTime(TraceTime time);
  const std::string& text() const { return text_; }

  // "12:34:56 ", or nothing while the second is still that of the previous stamp.
  std::string FormatShortTime(TraceTime time);

  tm GetLocalTime(int64_t seconds);

 private:
  std::optional<int64_t> hourStart_;
  tm hour_{};
  std::optional<int64_t> lastSecond_;
  std::optional<uint32_t> textUnits_;  // Of 100 microseconds, while text_ is of lastSecond_.
  std::string text_;
};

}  // namespace vorn::fs
