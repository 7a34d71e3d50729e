#pragma once

// Local time. A zone's name is accepted and ignored: the process's own zone always applies.

#include <ctime>

namespace vorn::fs {

inline tm* vorn_localtime_r(const time_t* seconds, tm* result) {
  return localtime_r(seconds, result);
}

inline tm* vorn_localtime_r(const char* /*timeZoneName*/, const time_t* seconds, tm* result) {
  return localtime_r(seconds, result);
}

inline time_t vorn_mktime(const char* /*timeZoneName*/, tm* time) { return mktime(time); }

}  // namespace vorn::fs
