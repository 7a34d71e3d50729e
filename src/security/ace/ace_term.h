#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "security/security_log.h"

namespace vorn::fs {

// Compiles one term, not empty and without white space, into its item: "a:2d" gives " a:172800".
// EINVAL or ENOENT, explained on standard error.
Result<std::string> checkExpression(std::string_view term);

// Explains on standard error why an expression is refused, and returns EINVAL.
template <typename... Args>
Status RefuseExpression(std::string_view format, const Args&... args) {
  SecurityError(format, args...);
  return Status(EINVAL);
}

}  // namespace vorn::fs
