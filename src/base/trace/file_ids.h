#pragma once

// An entry names its source file by a 16-bit id. A file gets one when it first logs.

#include <cstdint>

namespace vorn::fs {

// `label` must live as long as the process. Any thread; takes no lock.
uint16_t FileIdOf(const char* label);

// The label of an id, or a placeholder.
const char* FileIdInfo(uint16_t id);

}  // namespace vorn::fs
