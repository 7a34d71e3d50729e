#include "dispatch/operation_register.h"

#include <algorithm>
#include <utility>

#include "dispatch/global_dispatch.h"

namespace vorn::fs {

OperationRegister& OperationRegister::Instance() {
  static auto* instance = new OperationRegister;
  return *instance;
}

void OperationRegister::Add(const OperationOptions& options, OperationBody body, Completion done,
                            TaskContext context, Where where) {
  std::list<Operation> added;
  Operation& operation = added.emplace_back();
  operation.options = options;
  operation.body = std::move(body);
  operation.done = std::move(done);
  operation.started_at = where;
  operation.context = std::move(context);
  // Made outside the lock where it will most likely run at once.
  if (!options.paced) operation.fiber = std::make_unique<Fiber>();

  const Handle handle = added.begin();

  std::unique_lock lock(mutex_);
  if (options.paced) {
    Paced& paced = paced_[options.queue];
    if (paced.running >= kMaxPacedPerQueue) {
      paced.waiting.splice(paced.waiting.end(), added);
      return;
    }
    ++paced.running;
  }
  if (!Admit(&added)) return;
  lock.unlock();
  Post(handle);
}

// False if it waits for the process's bound.
bool OperationRegister::Admit(std::list<Operation>* from) {
  const Handle operation = from->begin();
  if (!operation->options.urgent && running_.size() >= limit_) {
    waiting_.splice(waiting_.end(), *from, operation);
    return false;
  }
  Run(from);
  return true;
}

void OperationRegister::Run(std::list<Operation>* from) {
  const Handle operation = from->begin();
  if (operation->fiber == nullptr) operation->fiber = std::make_unique<Fiber>();
  running_.splice(running_.end(), *from, operation);
}

size_t OperationRegister::Room() const {
  const std::lock_guard lock(mutex_);
  return limit_ - std::min(limit_, running_.size());
}

void OperationRegister::SetLimit(size_t limit) {
  const std::lock_guard lock(mutex_);
  limit_ = std::max<size_t>(limit, 1);
  AdmitWaiting();
}

std::vector<OperationInfo> OperationRegister::List() const {
  std::vector<OperationInfo> infos;
  const std::lock_guard lock(mutex_);
  for (const Operation& operation : running_) {
    const Where last_wait = operation.fiber->last_wait();
    if (last_wait.line() != 0) {
      infos.push_back(
          {operation.options.pool, &operation, operation.options.callback_arg, last_wait});
    }
  }
  return infos;
}

// Posts under the lock, so that operations admitted by different threads stay in order.
void OperationRegister::AdmitWaiting() {
  while (!waiting_.empty() && running_.size() < limit_) {
    const Handle operation = waiting_.begin();
    Run(&waiting_);
    Post(operation);
  }
}

// Posts under the lock, as AdmitWaiting does.
void OperationRegister::AdmitPaced(CpuQid queue) {
  Paced& paced = paced_[queue];
  --paced.running;
  if (paced.waiting.empty()) return;
  ++paced.running;
  const Handle operation = paced.waiting.begin();
  if (Admit(&paced.waiting)) Post(operation);
}

void OperationRegister::Post(Handle operation) {
  GlobalDispatch::ExecuteAt(
      operation->options.queue, [this, operation] { Begin(operation); }, operation->started_at);
}

void OperationRegister::Begin(Handle operation) {
  operation->fiber->NoteWait(operation->started_at);
  auto run_body = [operation] {
    // Destroyed here too, because what it has captured may wait in its destructor.
    const OperationBody body = std::move(operation->body);
    operation->result = body();
  };
  const Status started = operation->fiber->Start(&operation->context, run_body,
                                                 [this, operation] { Complete(operation); });
  if (!started.ok()) {
    operation->body = nullptr;
    operation->result = started;
    Complete(operation);
  }
}

void OperationRegister::Complete(Handle operation) {
  if (const Completion done = std::move(operation->done)) {
    // What the call-back calls is no part of the body.
    operation->context.callback_form = false;
    const ScopedTaskContext scope(&operation->context);
    done(operation->result);
  }

  std::list<Operation> ended;  // Destroyed after the lock is released.
  const std::lock_guard lock(mutex_);
  ended.splice(ended.end(), running_, operation);
  if (operation->options.paced) AdmitPaced(operation->options.queue);
  AdmitWaiting();
}

}  // namespace vorn::fs
