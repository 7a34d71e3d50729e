#pragma once

#include <boost/intrusive/list.hpp>
#include <cstdint>
#include <functional>
#include <source_location>

#include "dispatch/mutex.h"
#include "dispatch/slab.h"
#include "rpc/call_context.h"

namespace vorn::fs {

class RpcConnection;

// A context, with what only the administration program wants to know of it.
struct ActiveCall : RpcCallContext, boost::intrusive::list_base_hook<> {
  uint64_t serial = 0;
  uint64_t connection_serial = 0;
  int fd = -1;
  uint64_t wall_ms = 0;
  std::source_location taken_at;
};

// The contexts of one RPC instance: those of the calls being served, and the idle ones. Any thread.
class CallContextPool {
 public:
  IncomingCall Alloc(const RpcConnection& connection, std::source_location where);
  void Free(RpcCallContext* context);

  // Oldest first, until `visit` returns false. It runs under the pool's lock.
  void ForEachActive(const std::function<bool(const ActiveCall&)>& visit) const;

  Slab<ActiveCall>& slab() { return slab_; }

 private:
  Slab<ActiveCall> slab_;

  mutable Mutex mutex_;
  boost::intrusive::list<ActiveCall> active_;  // guarded by mutex_
  uint64_t last_serial_ = 0;                   // guarded by mutex_
};

}  // namespace vorn::fs
