#pragma once

#include <atomic>
#include <cstdint>

#include "rpc/call_context.h"

namespace vorn::fs {

// A service that this process offers to its peers. Once exported it must live for ever.
class RpcProgram {
 public:
  // Takes a new call on the RPC thread, in place of the program's queue. Must not wait.
  using NewCallHook = void (*)(IncomingCall call);

  explicit RpcProgram(uint32_t program_id) : program_id_(program_id) {}
  virtual ~RpcProgram() = default;

  // Must end the call with a reply or a rejection, now or later. Only a program whose calls are
  // taken with `RpcThr::FetchNewCall` or by an up-call may leave it as it is: it rejects.
  virtual void RequestArrived(IncomingCall call);

  // Runs instead of `RequestArrived` on dispatch threads that are attached to a host.
  virtual void JniRequestArrived(void* host_env, IncomingCall call);

  // The dispatch queue on which a program without a hook serves `procedure`.
  virtual int CpuQ(uint16_t /*procedure*/) const { return queue_; }

  // Only ONC programs have numbers beyond 16 bits.
  uint32_t program_id() const { return program_id_; }
  NewCallHook new_call_hook() const { return new_call_hook_; }

  // Exporting a program sets these, and it may be serving on another instance by then.
  void set_new_call_hook(NewCallHook hook) { new_call_hook_ = hook; }
  void set_queue(int queue) { queue_ = queue; }

 private:
  const uint32_t program_id_;
  std::atomic<int> queue_ = 0;
  std::atomic<NewCallHook> new_call_hook_ = nullptr;
};

}  // namespace vorn::fs
