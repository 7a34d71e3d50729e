#pragma once

#include <vector>

#include "dispatch/unique_function.h"

namespace vorn::fs {

// Runs every job on the write queue's flusher threads, each as the identity of the calling thread,
// and returns once all of them have run. The jobs may run in any order and at once; each should
// touch only its own state. Waits; not on a flusher thread.
void RunAllOnWriteQueue(std::vector<Task> jobs);

}  // namespace vorn::fs
