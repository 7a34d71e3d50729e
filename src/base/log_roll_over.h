#pragma once

#include <cstdint>
#include <cstdio>

#include "vorn/export.h"

namespace vorn::fs {

// For programs that link the library and keep logs of their own. Once the file has reached the
// size, moves it to path.1, and older copies on, so that there are at most `numFiles` in all, and
// reopens the streams on a new one. `secondStream` may be null. 0 or an errno value.
VORN_EXPORT int CheckLogFileRollOver(const char* path, int64_t maxSizeMiB, int numFiles,
                                     FILE* stream, FILE* secondStream);

}  // namespace vorn::fs
