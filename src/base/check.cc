/*
 * Reports a failed assertion on stderr and aborts, flushing first because abort need not flush
 * streams.
 */
#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace vorn::fs {

void CheckFailed(const char* file, int line, const char* function, const char* expression) {
  std::fprintf(stderr, "%s:%d: %s: Assertion failed: %s\n", file, line, function, expression);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vorn::fs
