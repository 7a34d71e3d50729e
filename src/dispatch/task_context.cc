#include "dispatch/task_context.h"

#include <pthread.h>

#include <utility>

namespace vorn::fs {
namespace {

thread_local TaskContext* t_current = nullptr;

void DeleteThreadContext(void* context) {
  t_current = nullptr;
  delete static_cast<TaskContext*>(context);
}

// Owned by a thread key: a thread_local object would be destroyed before the host's exit handlers
// run, and those may still call the library.
TaskContext* NewThreadContext() {
  static pthread_key_t key;
  static const bool have_key = pthread_key_create(&key, DeleteThreadContext) == 0;
  auto* context = new TaskContext;
  if (have_key) {
    pthread_setspecific(key, context);
  }
  return context;
}

}  // namespace

TaskContext& CurrentTaskContext() {
  if (t_current == nullptr) {
    t_current = NewThreadContext();
  }
  return *t_current;
}

ScopedTaskContext::ScopedTaskContext(TaskContext* context)
    : previous_(std::exchange(t_current, context)) {}

ScopedTaskContext::~ScopedTaskContext() { t_current = previous_; }

}  // namespace vorn::fs
