#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/status.h"
#include "dispatch/mutex.h"
#include "dispatch/thread_pool.h"
#include "dispatch/unique_function.h"
#include "dispatch/wait_list.h"

namespace vorn::fs {

// The process's pool for steps that may block, which keeps them off the dispatch queues. The first
// call that creates it fixes its size; it is never shut down. Any thread may use it.
class AsyncTaskExecutor {
 public:
  static constexpr int kMaxPoolSize = 32;
  static constexpr int DefaultPoolSize() { return 10; }

  // Creates the executor unless it exists, with the default size for a count of 0 or less. Returns
  // how its creation went.
  static Status Init(int count);

  // The executor, created with the default size if need be; null if its creation failed.
  static AsyncTaskExecutor* TaskExecInstance();

  // Queues `task`, which runs under the caller's identity, and returns 0; never waits. Returns -1
  // and drops the task if there is no executor, or it has no worker.
  static int SubmitTask(Task task);

  // The same, but creates the executor with the default size if there is none yet. If it cannot be
  // had, drops the task and returns EAGAIN, or kErrForkedChild in a child that may not use it.
  static Status SubmitCreating(Task task);

  // Runs `call` and returns when it has. See RunBlocking.
  static void RunOffFiber(Task call, Where where);

  int GetPoolSize() const { return pool_size_; }
  uint64_t GetQueuedCount() const { return pool_.counts().submitted; }
  uint64_t GetServicedCount() const { return pool_.counts().taken; }

  // Tasks that no worker has taken yet.
  uint64_t GetActiveCount() const;

 private:
  explicit AsyncTaskExecutor(int count);

  static AsyncTaskExecutor& GetOrCreate(int count);
  bool SubmitBlockingCall(Task call);

  const int pool_size_;
  ThreadPool pool_;
  const Status init_error_;
  Mutex submit_mutex_;
  std::atomic<size_t> unfinished_tasks_ = 0;  // Of SubmitTask. Rises only under submit_mutex_.
};

// Makes a call that blocks in the system (name service, user database, libcurl, a loaded library)
// and returns its result. A thread just calls it; a fiber parks while the executor does. `call`
// must not wait for an operation, and should return errno rather than leave it on its thread.
template <typename Call>
auto RunBlocking(Call&& call, Where where = Where::current()) {
  using Value = std::invoke_result_t<Call&>;
  if constexpr (std::is_void_v<Value>) {
    AsyncTaskExecutor::RunOffFiber([&] { call(); }, where);
  } else {
    std::optional<Value> value;
    AsyncTaskExecutor::RunOffFiber([&] { value.emplace(call()); }, where);
    return *std::move(value);
  }
}

}  // namespace vorn::fs
