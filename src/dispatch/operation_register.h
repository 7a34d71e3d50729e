#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "dispatch/engine.h"
#include "dispatch/fiber.h"
#include "dispatch/task_context.h"

namespace vorn::fs {

// An operation from its start until its completion has returned.
struct Operation {
  OperationOptions options;
  OperationBody body;
  Completion done;
  Where started_at;
  TaskContext context;
  // Made once it may run: thousands of paced operations may wait their turn, each without one.
  std::unique_ptr<Fiber> fiber;
  Status result;
};

// What the debug report shows of an operation.
struct OperationInfo {
  std::string_view pool;
  const void* address;
  const void* callback_arg;
  Where last_wait;
};

// Owns the process's operations: it lists those that run, and holds back those that would exceed
// the bound or their queue's count of paced operations. Any thread.
class OperationRegister {
 public:
  static OperationRegister& Instance();

  // Runs the operation on `options.queue`, now or when its turn comes.
  void Add(const OperationOptions& options, OperationBody body, Completion done,
           TaskContext context, Where where);

  // How many more may run before the bound is reached.
  size_t Room() const;
  void SetLimit(size_t limit);

  // The operations that have begun, oldest first.
  std::vector<OperationInfo> List() const;

 private:
  using Handle = std::list<Operation>::iterator;

  // The first of `from`, which its queue has room for, runs or waits for the process's bound.
  bool Admit(std::list<Operation>* from);
  // Moves the first of `from` to the running ones, with its fiber.
  void Run(std::list<Operation>* from);
  void AdmitWaiting();
  void AdmitPaced(CpuQid queue);
  void Post(Handle operation);
  void Begin(Handle operation);
  void Complete(Handle operation);

  mutable std::mutex mutex_;
  std::list<Operation> running_;       // Guarded by mutex_.
  std::list<Operation> waiting_;       // Guarded by mutex_.
  size_t limit_ = kMaxLiveOperations;  // Guarded by mutex_.

  struct Paced {
    size_t running = 0;            // Begun or waiting for the bound, not yet ended.
    std::list<Operation> waiting;  // Oldest first.
  };
  std::map<CpuQid, Paced> paced_;  // Guarded by mutex_.
};

}  // namespace vorn::fs
