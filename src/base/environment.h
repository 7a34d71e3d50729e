#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vorn::fs {

// An environment variable's value, which may be empty; nothing if it is not set.
inline std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return value;
}

// Where the platform is installed, as the environment says now.
inline std::string VornHome() { return GetEnv("VORN_HOME").value_or("/opt/vorn"); }

}  // namespace vorn::fs
