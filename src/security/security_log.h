#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/format.h"

// The security layer writes to standard error, as much as VORN_SECURITY_LOGLEVEL asks for. The
// formats are those of base/format.h and carry their own line ends.

namespace vorn::fs {

// 0 (errors), 1 (info too) or 2 (debug too). Read once per process.
int SecurityLogLevel();

// The local date and time, such as "2024-06-15 13:05:09,042" for 3 digits (at most 6) of a second.
std::string LocalTimeText(int fraction_digits);

template <typename... Args>
void SecurityError(std::string_view format, const Args&... args) {
  PrintFormat(stderr, format, args...);
}

template <typename... Args>
void SecurityInfo(std::string_view format, const Args&... args) {
  if (SecurityLogLevel() >= 1) PrintFormat(stderr, format, args...);
}

template <typename... Args>
void SecurityDebug(std::string_view format, const Args&... args) {
  if (SecurityLogLevel() >= 2) PrintFormat(stderr, format, args...);
}

}  // namespace vorn::fs
