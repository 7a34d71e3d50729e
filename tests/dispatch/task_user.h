#pragma once

#include <memory>

#include "dispatch/task_context.h"

// A user that a test puts in the task context, so that it can see whose context a step runs in.
namespace vorn::fs {

inline void SetUser(int user) { CurrentTaskContext().identity = std::make_shared<int>(user); }

// 0 for nobody.
inline int CurrentUser() {
  const void* user = CurrentTaskContext().identity.get();
  return user != nullptr ? *static_cast<const int*>(user) : 0;
}

}  // namespace vorn::fs
