/*
 * Counts served calls by instance and procedure, and notes the pool sizes, in memory that
 * KeepServedCallStatsAt was given. That memory is not owned here and must outlive its use.
 */
#include "rpc/serve/served_stats.h"

#include <atomic>

#include "rpc/rpc_server.h"

namespace vorn::fs {
namespace {

std::atomic<ServedCallStats*> served_stats = nullptr;

void Add(const RpcCallContext& call, uint64_t ServedCallStats::Procedure::*counter,
         uint64_t amount) {
  // Loaded once, so that the check and the additions see the same pointer.
  ServedCallStats* stats = served_stats;
  if (stats == nullptr) {
    return;
  }
  ServedCallStats::Table& table = stats->procedures[call.binding->instance()];
  // The counters are plain integers in a fixed layout, so atomicity is added at each access.
  std::atomic_ref(table[0].*counter) += amount;
  // Procedure 0 is skipped since its entry is the total already; procedure 500 exceeds the table
  // and counts only there.
  if (call.procedure != 0 && call.procedure < table.size()) {
    std::atomic_ref(table[call.procedure].*counter) += amount;
  }
}

template <typename Record>
ServedCallStats::Pool SizesOf(const Slab<Record>& slab) {
  return {slab.active_count(), slab.avail_count(), sizeof(Record)};
}

}  // namespace

void KeepServedCallStatsAt(ServedCallStats* stats) { served_stats = stats; }

void CountReceivedCall(const RpcCallContext& call) {
  Add(call, &ServedCallStats::Procedure::received, 1);
}

void CountEndedCall(const RpcCallContext& call, bool failed) {
  Add(call, &ServedCallStats::Procedure::failed, failed ? 1 : 0);
  Add(call, &ServedCallStats::Procedure::millis, Clock::NowMs() - call.arrival_ms);
}

void CopyPoolSizes() {
  ServedCallStats* stats = served_stats;
  for (int instance = 0; stats != nullptr && instance < kMaxRpcInstances; ++instance) {
    if (RpcServer* server = RpcServer::Of(instance)) {
      stats->pools[instance] = {SizesOf(server->contexts().slab()), SizesOf(server->work_areas())};
    }
  }
}

}  // namespace vorn::fs
