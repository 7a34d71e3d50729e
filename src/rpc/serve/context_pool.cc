/*
 * Hands out call contexts from a slab and keeps those in use on a list, where they can be visited.
 */
#include "rpc/serve/context_pool.h"

#include "base/clock.h"
#include "rpc/binding/connection.h"

namespace vorn::fs {

IncomingCall CallContextPool::Alloc(const RpcConnection& connection, std::source_location where) {
  ActiveCall* call = slab_.Allocate().release();
  call->connection_serial = connection.serial();
  call->fd = connection.fd();
  call->wall_ms = Clock::WallMs();
  call->taken_at = where;

  // One lock for the serial and the append keeps the list in serial order, oldest first.
  MutexLock lock(mutex_);
  call->serial = ++last_serial_;
  active_.push_back(*call);
  return IncomingCall(call);
}

void CallContextPool::Free(RpcCallContext* context) {
  auto* call = static_cast<ActiveCall*>(context);
  {
    // Unlinked before the slab gets it back, so that no visitor meets a freed context.
    MutexLock lock(mutex_);
    active_.erase(active_.iterator_to(*call));
  }
  slab_.Free(call);
}

void CallContextPool::ForEachActive(const std::function<bool(const ActiveCall&)>& visit) const {
  MutexLock lock(mutex_);
  for (const ActiveCall& call : active_) {
    if (!visit(call)) {
      return;
    }
  }
}

}  // namespace vorn::fs
