#pragma once

#include <utility>

#include "dispatch/global_dispatch.h"
#include "rpc/call_options.h"

namespace vorn::fs {

// Wraps `done`, which may be empty, so that wherever it is called it runs on the dispatch queue of
// this thread, or on a work queue if that has none.
inline RpcCompletion BackOnThisQueue(RpcCompletion done) {
  if (!done) {
    return [](Status) {};
  }
  return [origin = GlobalDispatch::HomeQueue(), done = std::move(done)](Status status) {
    GlobalDispatch::ExecuteAt(origin, [done, status] { done(status); });
  };
}

}  // namespace vorn::fs
