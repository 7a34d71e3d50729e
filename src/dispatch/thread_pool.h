#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <string_view>

#include "base/status.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "dispatch/task_context.h"
#include "dispatch/thread.h"
#include "dispatch/unique_function.h"

namespace vorn::fs {

// Threads that take tasks from one unbounded queue, in order. A task may block, and runs under the
// identity of whoever submitted it.
class ThreadPool {
 public:
  struct Counts {
    uint64_t submitted = 0;
    uint64_t taken = 0;
  };

  ThreadPool() = default;
  ~ThreadPool() { Shutdown(); }

  // Adds `count` workers. On a failure those already started keep running. Start and Shutdown are
  // for the pool's owner, one call at a time.
  Status Start(std::string_view name, int count);

  // Lets the workers run what is queued, and joins them. Not for a task to call.
  void Shutdown();

  // Any thread; never waits. An empty task is counted and skipped.
  void Submit(Task task);

  Counts counts() const;
  size_t worker_count() const { return workers_.size(); }

 private:
  struct Job {
    Task task;
    TaskContext context;
  };

  void Work();
  std::optional<Job> Take();

  std::list<Thread> workers_;
  mutable Mutex mutex_;
  Condition changed_;
  std::deque<Job> jobs_;   // Guarded by mutex_.
  Counts counts_;          // Guarded by mutex_.
  bool stopping_ = false;  // Guarded by mutex_.
};

}  // namespace vorn::fs
