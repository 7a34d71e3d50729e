#pragma once

#include <cstddef>
#include <string>

namespace vorn::fs {

// Where a bucket or account operation leaves its texts for the caller.
//
// `command` receives the volume command that the operation built, when it had to make or remove a
// volume; a command longer than `command_capacity` - 1 bytes fails the operation with EINVAL before
// anything is sent. `error` receives a one-line reason for a failure, at most kErrorTextMax bytes.
// Either pointer may be null.
struct AdminTexts {
  static constexpr size_t kErrorTextMax = 199;  // A caller's 200-byte buffer with its terminator.
  static constexpr size_t kDefaultCommandCapacity = 5120;

  std::string* command = nullptr;
  size_t command_capacity = kDefaultCommandCapacity;
  std::string* error = nullptr;
};

}  // namespace vorn::fs
