/*
 * Runs the RPC thread's loop and the path by which work ends. CallAllCBs only queues finished
 * work; RunCompletions later frees it and runs its completion, here or on the queue it came from.
 * Writes are gathered in the same way through ScheduleFlush and carried out by Settle before the
 * thread sleeps again. The program table has a mutex of its own, because any thread may use it.
 */
#include "rpc/rpc_server.h"

#include "base/check.h"
#include "rpc/binding/channel.h"

namespace vorn::fs {

Status RpcServer::ExportProgram(RpcProgram* program, CpuQid queue) {
  if (program == nullptr || program->program_id() == ReservedProgramId) {
    return Status(EINVAL);
  }
  // Set before the program becomes visible, so a lookup never finds it without its queue. The
  // program has one queue field, so exporting it on another instance changes the queue for both.
  program->set_queue(queue);
  MutexLock lock(programs_mutex_);
  programs_[program->program_id()] = program;
  return Status::Ok();
}

RpcProgram* RpcServer::LookupProgram(uint32_t program_id) const {
  MutexLock lock(programs_mutex_);
  const auto found = programs_.find(program_id);
  return found != programs_.end() ? found->second : nullptr;
}

RpcWorkArea& RpcServer::AllocateWorkArea(RpcBinding& binding, RpcCompletion done) {
  // Ownership leaves the smart pointer here; RunCompletions returns the area to the slab, so one
  // that never reaches CallAllCBs is never freed.
  RpcWorkArea& work = *work_areas_.Allocate().release();
  work.binding = &binding;
  work.done = std::move(done);
  return work;
}

void RpcServer::CallAllCBs(RpcWorkArea& work, Status status) {
  VORN_DCHECK(work.reader == nullptr);
  work.queue_hook.unlink();
  work.timer_hook.unlink();
  work.call_hook.unlink();
  work.status = status;
  completed_.push_back(work);
}

void RpcServer::ScheduleFlush(RpcConnection& connection) {
  // A connection can be in the list only once, so many frames scheduled together share one flush.
  if (!connection.flush_hook.is_linked()) {
    to_flush_.push_back(connection);
  }
}

void RpcServer::Runner() {
  const ScopedRpcTrace scope(trace_);
  VORN_CHECK(GlobalDispatch::SetMyCpuQid(queue(), [this] { loop_.Poke(); }).ok());
  loop_lock_.Acquire();
  timer_.StartCallTimer();
  for (;;) {
    const int events = loop_lock_.SleepUnlocked(
        GlobalDispatch::PrepareToSleep, [this](int timeout_ms) { return loop_.Wait(timeout_ms); });
    GlobalDispatch::MarkInDispatch();
    for (int index = 0; index < events; ++index) {
      loop_.Deliver(index);
      RunCompletions();
    }
    GlobalDispatch::Dispatch();
    Settle();
    // Waits until the whole batch has been delivered, so that a later event does not meet a socket
    // freed by an earlier one.
    sockets_.FreeClosed();
    bindings_.RecycleUnusables();
  }
}

void RpcServer::RunCompletions() {
  while (RpcWorkArea* work = PopFront(completed_)) {
    RpcCompletion done = std::move(work->done);
    const Status status = work->status;
    const CpuQid origin = work->origin;
    // Freed before the completion runs, hence the copies above; the completion may itself allocate
    // work or end more, which this loop then picks up.
    work_areas_.Free(work);
    if (!done) {
      continue;
    }
    if (origin == kNoQueue || origin == queue()) {
      done(status);
    } else {
      GlobalDispatch::ExecuteAt(origin, [done = std::move(done), status] { done(status); });
    }
  }
}

// Writing completes replies, and a completion may release frames to write.
void RpcServer::Settle() {
  RunCompletions();
  while (FlushNext()) {
    RunCompletions();
  }
}

bool RpcServer::FlushNext() {
  if (to_flush_.empty()) {
    return false;
  }
  RpcConnection& connection = to_flush_.front();
  // Taken off before the write, so Flush can schedule the same connection again.
  to_flush_.pop_front();
  connection.Flush();
  return true;
}

bool RpcServer::TryStartHere(RpcWorkArea& call) {
  VORN_DCHECK(!OnOwnThread());
  // Holding the loop lock keeps the RPC thread out, and the channel's state may be read only after
  // that. On false the call is untouched and the caller can still post it.
  const auto borrowed = loop_lock_.TryBorrow();
  if (!borrowed || call.binding->channel().state() != RpcChannel::State::kConnected) {
    return false;
  }
  const ScopedRpcTrace scope(trace_);
  call.binding->channel().NewCall(call);
  FlushNext();
  // The RPC thread may be asleep and would not notice these lists by itself.
  if (!completed_.empty() || !to_flush_.empty()) {
    loop_.Poke();
  }
  return true;
}

}  // namespace vorn::fs
