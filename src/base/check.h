#pragma once

// Assertions guard the library's own invariants. Bytes from a peer, a file or a caller must never
// reach one: those get a status.

// Stops the process, naming the file, the line, the function and the expression.
#define VORN_CHECK(condition)         \
  (__builtin_expect(!!(condition), 1) \
       ? static_cast<void>(0)         \
       : ::vorn::fs::CheckFailed(__FILE_NAME__, __LINE__, __func__, #condition))

// VORN_CHECK in debug builds; elsewhere the condition is compiled but not evaluated.
#ifdef NDEBUG
#define VORN_DCHECK(condition) VORN_CHECK(true || (condition))
#else
#define VORN_DCHECK(condition) VORN_CHECK(condition)
#endif

namespace vorn::fs {

[[noreturn, gnu::cold]] void CheckFailed(const char* file, int line, const char* function,
                                         const char* expression);

}  // namespace vorn::fs
