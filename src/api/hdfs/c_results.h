#pragma once

// How the C interface reports: a value, or else -1 or null with errno.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "base/status.h"
#include "base/trace.h"

// Logs why an argument is refused, and gives EINVAL.
#define VORN_INVALID(text)             \
  [] {                                 \
    VORN_ERROR(LibHdfsApi, text);      \
    return ::vorn::fs::Status(EINVAL); \
  }()

namespace vorn::fs {

inline int ToC(Status status) {
  if (status.ok()) return 0;
  errno = status.code();
  return -1;
}

template <typename T>
T ToC(const Result<T>& result) {
  if (result.ok()) return *result;
  errno = result.code();
  if constexpr (std::is_pointer_v<T>) {
    return nullptr;
  } else {
    return -1;
  }
}

// For the few calls that return the code itself.
inline int ToCode(Status status) {
  errno = status.code();
  return status.code();
}

// For a call that has no result.
inline void SetErrno(Status failure) { errno = failure.code(); }

inline int Saturated(uint64_t size) {
  return static_cast<int>(std::min<uint64_t>(size, std::numeric_limits<int>::max()));
}

}  // namespace vorn::fs
