#pragma once

#include <cerrno>
#include <initializer_list>

#include "base/trace.h"

namespace vorn::db {

// One test of an argument: refused when `refused` holds, with `text` as its ERROR line. The
// conditions are evaluated before the first test is made, so none may depend on an earlier one
// having passed.
struct ArgumentCheck {
  bool refused;
  const char* text;
};

// The first refused argument, in the order given: its ERROR line, on `module`, and EINVAL. 0 when
// all pass.
int CheckArguments(std::initializer_list<ArgumentCheck> checks,
                   fs::Module module = fs::Module::LibTableApi);

// Refuses one argument whose text needs formatting: the ERROR line and EINVAL.
#define MDB_REFUSE(...)                   \
  ([&] {                                  \
    VORN_ERROR(LibTableApi, __VA_ARGS__); \
    return EINVAL;                        \
  }())

// The same on the object-store index's module.
#define MDB_MSI_REFUSE(...)       \
  ([&] {                          \
    VORN_ERROR(MSI, __VA_ARGS__); \
    return EINVAL;                \
  }())

}  // namespace vorn::db
