#pragma once

#include <cstdint>

namespace vorn::fs {

// The wall clock as the servers write a time: whole seconds since the epoch, and the rest in units
// of 100 microseconds. Any thread.
void GetTime(uint32_t* seconds, uint32_t* tenthsOfMs);

}  // namespace vorn::fs
