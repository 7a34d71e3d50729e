#pragma once

// The two files in an install directory that say who this host is.

#include <cstdint>
#include <optional>
#include <string>

#include "base/status.h"

namespace vorn::fs {

// The first line of "hostname". EINVAL when its path is too long, ENOENT for any other failure.
Result<std::string> ReadHostName(const std::string& install_dir);

// The hexadecimal digits, at most 16, with which the file begins.
std::optional<uint64_t> readHostId(const std::string& path);

}  // namespace vorn::fs
