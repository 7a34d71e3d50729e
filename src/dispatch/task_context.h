#pragma once

#include <memory>

namespace vorn::fs {

// What belongs to a piece of work rather than to the thread that happens to run it. Every fiber has
// its own, and every thread one for the code on its own stack. An operation, its completion, a
// fan-out and a task of a pool or of the executor begin with a copy of their starter's.
struct TaskContext {
  // Who is asking; null if nobody was named. Only the security layer knows the type.
  std::shared_ptr<const void> identity;

  // See InCallbackForm.
  bool callback_form = false;
};

// The context of the calling fiber, or of the calling thread outside fibers.
TaskContext& CurrentTaskContext();

// Makes `context`, which must outlive the scope, the current one.
class ScopedTaskContext {
 public:
  explicit ScopedTaskContext(TaskContext* context);
  ~ScopedTaskContext();

  ScopedTaskContext(const ScopedTaskContext&) = delete;
  ScopedTaskContext& operator=(const ScopedTaskContext&) = delete;

 private:
  TaskContext* const previous_;
};

}  // namespace vorn::fs
