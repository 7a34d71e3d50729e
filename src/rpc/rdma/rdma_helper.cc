/*
 * Holds the process-wide table of RDMA operations and the calls that need more than a plain lookup
 * in it: telling a hook about a whole binding, and choosing how a served call's payload is read.
 */
#include "rpc/rdma/rdma_helper.h"

#include "rpc/back_on_this_queue.h"
#include "rpc/rpc_binding.h"

namespace vorn::fs {

constinit const RdmaHelper RdmaDefaultHelper;
// Initialized at compile time, so Rdma() already works in the static initializers of other files.
constinit std::atomic<const RdmaHelper*> g_RdmaHelper = &RdmaDefaultHelper;

size_t TellRdmaOfAll(RdmaHelper::ConnectionHook RdmaHelper::*which, RpcBinding& binding) {
  const std::vector<IpAddr> addresses = binding.Addresses();
  for (const IpAddr& addr : addresses) {
    TellRdma(which, binding, addr);
  }
  return addresses.size();
}

size_t RefreshRdmaConnections(RpcBinding& binding) {
  // Every address has had its first pass before any gets its second.
  TellRdmaOfAll(&RdmaHelper::begin_refresh, binding);
  return TellRdmaOfAll(&RdmaHelper::end_refresh, binding);
}

void GetDataByRdma(RpcCallContext* call, std::span<const iovec> vectors,
                   std::span<const iovec> remote, RpcCompletion done) {
  const RdmaHelper& rdma = Rdma();
  // Tested first because ONC calls from RDMA are marked kByRdma too, and would otherwise end up at
  // rdma.read.
  if (call->rdma_onc) {
    done = BackOnThisQueue(std::move(done));
    rdma.onc_read ? rdma.onc_read(*call, vectors, std::move(done)) : done(Status(ENOTSUP));
  } else if (call->payload_place != RpcCallContext::Payload::kByRdma) {
    RpcBinding::GetData(call, vectors, std::move(done));
  } else if (vectors.empty()) {
    done(Status::Ok());
  } else if (remote.size() != vectors.size()) {
    done(Status(EINVAL));
  } else {
    rdma.read ? rdma.read(*call, vectors, remote, std::move(done)) : done(Status(ENOTSUP));
  }
}

}  // namespace vorn::fs
