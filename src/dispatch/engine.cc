/*
 * Starts operations on dispatch queues and waits for their results. StartOperation settles queue
 * and urgency, makes sure that the queue is served, and hands body and completion to
 * OperationRegister. RunOperation adds an Event to wait on, unless it can run the body in place.
 * ParallelFor shares one FanOut between the caller and helper operations, and a WaitGroup holds
 * the caller until the helpers are done.
 */
#include "dispatch/engine.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "dispatch/event.h"
#include "dispatch/fiber.h"
#include "dispatch/global_dispatch.h"
#include "dispatch/operation_register.h"
#include "dispatch/task_context.h"
#include "dispatch/vorn_thread_pool.h"
#include "dispatch/wait_group.h"

namespace vorn::fs {
namespace {

CpuQid QueueOf(const OperationOptions& options) {
  return options.queue != kNoQueue ? options.queue : GlobalDispatch::HomeQueue();
}

TaskContext CallbackFormContext() {
  return {.identity = CurrentTaskContext().identity, .callback_form = true};
}

// Completes an operation whose queue has no thread.
void Refuse(Completion done, Status reason) {
  if (!done) {
    return;
  }
  // Even a refusal must reach `done` on a thread's own stack, so from a fiber it is posted as a
  // task.
  if (OnFiber()) {
    GlobalDispatch::Execute([done = std::move(done), reason] { done(reason); });
  } else {
    done(reason);
  }
}

// The calls of one ParallelFor, for any number of takers.
class FanOut {
 public:
  FanOut(size_t count, const std::function<Status(size_t)>& body)
      : body_(body), count_(count), failed_index_(count) {}

  void Work() {
    // Each taker claims the next index from the shared counter. With a count of 5, one of two
    // takers may get 0, 2 and 3, and the other 1 and 4.
    for (size_t index = next_++; index < count_; index = next_++) {
      const Status status = body_(index);
      if (!status.ok()) {
        Fail(index, status);
      }
    }
  }

  // Once all takers are done.
  Status result() const { return failure_; }

 private:
  void Fail(size_t index, Status status) {
    // Ends the claiming, while calls under way still finish. If index 3 fails first and index 1
    // after it, the failure of 1 replaces that of 3.
    next_ = count_;
    const std::lock_guard lock(mutex_);
    if (index < failed_index_) {
      failed_index_ = index;
      failure_ = status;
    }
  }

  const std::function<Status(size_t)>& body_;
  const size_t count_;
  std::atomic<size_t> next_ = 0;
  std::mutex mutex_;
  size_t failed_index_;  // Guarded by mutex_.
  Status failure_;       // Guarded by mutex_.
};

// kNoQueue if the caller had better work alone.
CpuQid HelperQueue() {
  if (OnFiber()) {
    return GlobalDispatch::MyCpuQid();
  }
  // Queue threads that blocked for each other's fibers would wait for ever.
  if (GlobalDispatch::MyCpuQid() != kNoQueue) {
    return kNoQueue;
  }
  static std::atomic<uint32_t> turn = 0;
  const CpuQid queue = VornThreadPool::QueueOfFile(0, turn++);
  return GlobalDispatch::EnsureServed(queue).ok() ? queue : kNoQueue;
}

}  // namespace

void StartOperation(const OperationOptions& options, OperationBody body, Completion done,
                    Where where) {
  OperationOptions settled = options;
  settled.queue = QueueOf(options);
  settled.urgent = options.urgent || OnFiber();

  const Status served = GlobalDispatch::EnsureServed(settled.queue);
  if (!served.ok()) {
    // Destroys the body before the completion runs, the same order as after a normal run.
    body = nullptr;
    Refuse(std::move(done), served);
    return;
  }
  OperationRegister::Instance().Add(settled, std::move(body), std::move(done),
                                    CallbackFormContext(), where);
}

Status RunOperation(const OperationOptions& options, OperationBody body, Where where) {
  AssertMayWait();
  // If the queue's thread blocked here on its own stack, its queue could never get to the body.
  if (QueueOf(options) == GlobalDispatch::MyCpuQid()) {
    TaskContext context = CallbackFormContext();
    const ScopedTaskContext scope(&context);
    return body();
  }

  // The caller may hold something that running operations are waiting for.
  OperationOptions urgent = options;
  urgent.urgent = true;
  Status result;
  Event completed;
  auto complete = [&](Status status) {
    result = status;
    completed.Set();
  };
  StartOperation(urgent, std::move(body), complete, where);
  // The completion writes to result and completed on this stack, so the function must not return
  // before it has run.
  completed.Wait(where);
  return result;
}

bool InCallbackForm() { return CurrentTaskContext().callback_form; }

bool OnFiber() { return Fiber::Current() != nullptr; }

Status ParallelFor(size_t count, size_t width, const std::function<Status(size_t)>& body,
                   Where where) {
  OperationRegister& operations = OperationRegister::Instance();
  const size_t takers = std::min(count, width);
  const CpuQid queue = takers > 1 ? HelperQueue() : kNoQueue;
  // The caller is a taker too: a count of 10 and a width of 4 make 4 takers, so at most 3 helpers,
  // and fewer if the register has less room.
  const size_t helper_count = queue != kNoQueue ? std::min(takers - 1, operations.Room()) : 0;

  FanOut fan_out(count, body);
  WaitGroup helpers(helper_count);
  auto help = [&fan_out] {
    fan_out.Work();
    return Status::Ok();
  };
  for (size_t i = 0; i < helper_count; ++i) {
    operations.Add(
        {.queue = queue, .urgent = true}, help, [&helpers](Status) { helpers.Done(); },
        CurrentTaskContext(), where);
  }
  fan_out.Work();
  // The helpers hold references to fan_out and to this group, so neither may go out of scope
  // earlier. After the wait the result can be read without the lock.
  helpers.Wait(where);
  return fan_out.result();
}

void SetMaxLiveOperations(size_t limit) { OperationRegister::Instance().SetLimit(limit); }

}  // namespace vorn::fs
