#pragma once

// The one directory of the process against which the C doors resolve relative paths. Thread-safe.

#include <string>
#include <string_view>

#include "base/status.h"

namespace vorn::fs {

// Empty until start-up has set it.
std::string WorkingDirectory();

// Takes a path or a vornfs URI, absolute or relative, in which "$USERNAME" stands for the process's
// user. EINVAL for anything else, ENAMETOOLONG when the result is longer than a path may be.
Status setWorkingDirectory(std::string_view path);

}  // namespace vorn::fs
