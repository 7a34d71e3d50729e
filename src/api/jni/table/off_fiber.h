#pragma once

// The JVM cannot be entered from a fiber's stack. An adapter's operation that the library may call
// on a fiber (a flush, an operation of a table's queue) starts with this, which has the call made
// again by a thread of the task executor while the fiber parks; on a thread it does nothing.

#include "dispatch/engine.h"
#include "dispatch/task_executor.h"

#define VORN_JNI_OFF_FIBER(call) \
  if (::vorn::fs::OnFiber()) return ::vorn::fs::RunBlocking([&] { return call; })
