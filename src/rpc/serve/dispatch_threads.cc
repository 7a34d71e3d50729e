/*
 * Moves incoming calls to threads that may block. Dispatch, the hook of the served programs,
 * queues a call in `calls_` of the instance it belongs to, where one taker gets it: a dispatch
 * thread or a host's FetchNewCall. The call-backs of replies go through a second queue to the
 * reply thread. A hook set with SetUpCall bypasses the call queue in all instances.
 */
#include "rpc/serve/dispatch_threads.h"

#include <atomic>
#include <cstdlib>

#include "dispatch/thread.h"
#include "rpc/rpc_server.h"

namespace vorn::fs {
namespace {

std::atomic<RpcProgram::NewCallHook> up_call_hook = nullptr;

// A server whose threads cannot call their host would take calls and never answer them.
void* AttachToHost(const RpcSettings& settings) {
  if (!settings.attach_thread) {
    return nullptr;
  }
  void* host_env = settings.attach_thread();
  if (host_env == nullptr) {
    std::exit(EXIT_FAILURE);
  }
  return host_env;
}

}  // namespace

void DispatchThreads::Dispatch(IncomingCall call) {
  // Loaded once, so that a change by SetUpCall cannot fall between the test and the call.
  if (const RpcProgram::NewCallHook up_call = up_call_hook) {
    up_call(std::move(call));
    return;
  }
  DispatchThreads& threads = call->binding->server().dispatch_threads();
  threads.calls_.Enqueue(std::move(call));
}

void DispatchThreads::SetUpCall(RpcProgram::NewCallHook up_call) { up_call_hook = up_call; }

Status DispatchThreads::Start(const RpcSettings& settings) {
  for (int i = 0; i < settings.dispatch_threads; ++i) {
    VORN_TRY(StartThread("RDisp", [this, &settings] { DispatchThread(settings); }));
  }
  if (settings.reply_thread) {
    VORN_TRY(StartThread("RReply", [this, &settings] { ReplyThread(settings); }));
  }
  return Status::Ok();
}

RpcProgram* DispatchThreads::NewHostProgram(uint16_t program_id) {
  // A list, because its elements never move: the pointer given out stays good as more programs are
  // added.
  RpcProgram& program = host_programs_.emplace_back(program_id);
  program.set_new_call_hook(&Dispatch);
  return &program;
}

void DispatchThreads::DispatchThread(const RpcSettings& settings) {
  void* const host_env = AttachToHost(settings);
  for (;;) {
    IncomingCall call = calls_.Dequeue();
    RpcProgram* program = call->program;
    if (host_env != nullptr) {
      program->JniRequestArrived(host_env, std::move(call));
    } else {
      program->RequestArrived(std::move(call));
    }
  }
}

void DispatchThreads::ReplyThread(const RpcSettings& settings) {
  void* const host_env = AttachToHost(settings);
  for (;;) {
    // The task has left the queue by the time it runs, so it does not hold the queue's lock.
    replies_.Dequeue()(host_env);
  }
}

}  // namespace vorn::fs
