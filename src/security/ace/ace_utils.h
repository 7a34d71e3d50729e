#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vorn::fs {

// Converts access-control expressions between the infix text that users write and the compiled
// form that servers keep; see docs/access-expressions.md. Both directions ask the user database, so
// they may wait.
class AceUtils {
 public:
  // "u:1001 & (g:20 | g:30)" gives " u:1001 g:20 g:30 | &". EINVAL for a bad expression and ENOENT
  // for an unknown user or group, each explained on standard error.
  static Result<std::string> ToPostFix(std::string_view infix);

  // The reverse, with every & and | in parentheses and with names for the ids that have one.
  // Nothing if `compiled` is not valid, which the front doors report as -1.
  static std::optional<std::string> ToInfix(std::string_view compiled);
};

}  // namespace vorn::fs
