/*
 * Runs blocking work on worker threads through one process-wide executor, made on first need.
 * Submitted tasks go to its pool and are counted until they finish. A fiber's blocking call also
 * goes to a worker while the fiber waits on an event; the count then decides between the main pool
 * and a small reserve.
 */
#include "dispatch/task_executor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dispatch/engine.h"
#include "dispatch/event.h"
#include "dispatch/fork_guard.h"

namespace vorn::fs {
namespace {

constexpr char kThreadName[] = "TaskExecutor";
constexpr int kReserveWorkers = 2;

std::atomic<AsyncTaskExecutor*> g_instance{nullptr};

ThreadPool& ReservePool() {
  static ThreadPool* const reserve = [] {
    auto* pool = new ThreadPool;
    pool->Start(kThreadName, kReserveWorkers).IgnoreError();
    return pool;
  }();
  return *reserve;
}

}  // namespace

// A count of 0 gives 10 workers and 100 gives 32. `pool_` must be declared before `init_error_`,
// whose initializer starts it.
AsyncTaskExecutor::AsyncTaskExecutor(int count)
    : pool_size_(count > 0 ? std::min(count, kMaxPoolSize) : DefaultPoolSize()),
      init_error_(pool_.Start(kThreadName, pool_size_)) {
  if (!init_error_.ok()) {
    std::fprintf(stderr, "Error Initializing Thread Pool: %s(%d)",
                 std::strerror(init_error_.code()), init_error_.code());
  }
}

AsyncTaskExecutor& AsyncTaskExecutor::GetOrCreate(int count) {
  // Later counts are ignored. `g_instance` is set only after the constructor returns, so
  // SubmitTask sees either null or a complete executor.
  static AsyncTaskExecutor* const executor = g_instance = new AsyncTaskExecutor(count);
  return *executor;
}

Status AsyncTaskExecutor::Init(int count) { return GetOrCreate(count).init_error_; }

AsyncTaskExecutor* AsyncTaskExecutor::TaskExecInstance() {
  AsyncTaskExecutor& executor = GetOrCreate(DefaultPoolSize());
  return executor.init_error_.ok() ? &executor : nullptr;
}

int AsyncTaskExecutor::SubmitTask(Task task) {
  AsyncTaskExecutor* executor = g_instance;
  if (executor == nullptr || executor->pool_.worker_count() == 0 || !CheckNotForkedChild().ok()) {
    return -1;
  }
  // SubmitBlockingCall holds this lock from reading the count to queueing, so no task can slip in
  // ahead of its call. Counting before Submit keeps a fast worker's decrement from wrapping below
  // zero.
  const std::lock_guard lock(executor->submit_mutex_);
  ++executor->unfinished_tasks_;
  executor->pool_.Submit([executor, task = std::move(task)] {
    if (task) {
      task();
    }
    --executor->unfinished_tasks_;
  });
  return 0;
}

Status AsyncTaskExecutor::SubmitCreating(Task task) {
  VORN_TRY(CheckNotForkedChild());
  const bool queued = TaskExecInstance() != nullptr && SubmitTask(std::move(task)) == 0;
  return queued ? Status::Ok() : Status(EAGAIN);
}

void AsyncTaskExecutor::RunOffFiber(Task call, Where where) {
  if (!OnFiber()) {
    call();
    return;
  }
  Event returned;
  TaskContext& context = CurrentTaskContext();
  const bool queued = GetOrCreate(DefaultPoolSize()).SubmitBlockingCall([&] {
    // Installs the fiber's own context, not a copy, so changes the call makes to it remain visible
    // to the fiber afterwards.
    const ScopedTaskContext scope(&context);
    call();
    returned.Set();
  });
  if (queued) {
    returned.Wait(where);
  } else {
    // The queued lambda only referred to `call`, so it is still intact here.
    call();
  }
}

// Submitted tasks may wait for operations, and so for this very call. If there are enough of them
// ahead of it to hold every worker, it goes to workers that run nothing else.
bool AsyncTaskExecutor::SubmitBlockingCall(Task call) {
  const std::lock_guard lock(submit_mutex_);
  // With 10 workers, 9 unfinished tasks leave one worker for the call; with 10 it goes to the
  // reserve.
  ThreadPool& pool = unfinished_tasks_ < pool_.worker_count() ? pool_ : ReservePool();
  if (pool.worker_count() == 0) {
    return false;
  }
  pool.Submit(std::move(call));
  return true;
}

uint64_t AsyncTaskExecutor::GetActiveCount() const {
  // One snapshot under the pool's lock keeps `taken` from exceeding `submitted`: 7 submitted and 5
  // taken give 2.
  const ThreadPool::Counts counts = pool_.counts();
  return counts.submitted - counts.taken;
}

}  // namespace vorn::fs
