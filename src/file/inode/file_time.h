#pragma once

#include <cstdint>

namespace vorn::fs {

class FileTimeMsg;

// Between the client's milliseconds and the servers' seconds and hundreds of microseconds.
uint64_t FileTimeToMillis(const FileTimeMsg& time);
void MillisToFileTime(uint64_t millis, FileTimeMsg* time);

}  // namespace vorn::fs
