/*
 * Prints the unmet requirement and the text of errno to stderr, bounded by the view's length, and
 * aborts.
 */
#include "standin/check.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorn::standin {

void Require(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "stand-in: cannot %.*s (last system error: %s)\n",
               static_cast<int>(what.size()), what.data(), std::strerror(errno));
  std::abort();
}

}  // namespace vorn::standin
