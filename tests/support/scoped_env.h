#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "base/environment.h"

namespace vorn::test {

// Sets an environment variable, or with std::nullopt unsets it, while it lives. The environment
// has no lock, so make one before the threads that read it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), previous_(fs::GetEnv(name_.c_str())) {
    Set(value);
  }
  ~ScopedEnv() { Set(previous_); }

  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  const std::string name_;
  const std::optional<std::string> previous_;
};

}  // namespace vorn::test
