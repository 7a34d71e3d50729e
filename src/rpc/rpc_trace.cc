/*
 * Finds the trace of the calling thread: the one its innermost ScopedRpcTrace names, or else the
 * default of the process.
 */
#include "rpc/rpc_trace.h"

#include <utility>

namespace vorn::fs {
namespace {

thread_local const RpcTrace* thread_trace = nullptr;
std::atomic<const RpcTrace*> default_trace = nullptr;

}  // namespace

const RpcTrace& RpcTrace::Current() {
  if (thread_trace != nullptr) {
    return *thread_trace;
  }
  // Serves until a default is set; at level 0 it lets no RPC_TRACE above 0 write.
  static const RpcTrace silent;
  const RpcTrace* trace = default_trace;
  return trace != nullptr ? *trace : silent;
}

void RpcTrace::SetDefault(const RpcTrace* trace) { default_trace = trace; }

ScopedRpcTrace::ScopedRpcTrace(const RpcTrace& trace)
    : outer_(std::exchange(thread_trace, &trace)) {}

ScopedRpcTrace::~ScopedRpcTrace() { thread_trace = outer_; }

}  // namespace vorn::fs
