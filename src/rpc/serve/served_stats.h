#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "rpc/call_context.h"
#include "rpc/rpc_settings.h"

namespace vorn::fs {

// The statistics of served calls, in memory that the host reads; the layout is fixed.
struct ServedCallStats {
  struct Procedure {
    uint64_t received;
    uint64_t failed;  // or rejected
    uint64_t millis;  // from arrival to reply
  };

  struct Pool {
    uint64_t in_use;
    uint64_t free;
    uint64_t record_size;
  };

  struct Pools {
    Pool contexts;
    Pool work_areas;
  };

  // By procedure number. Entry 0 holds the totals, which alone count higher numbers.
  using Table = std::array<Procedure, 428>;

  std::array<Table, kMaxRpcInstances> procedures;
  std::array<Pools, kMaxRpcInstances> pools;
};

// The functions below do nothing until this has been called. Any thread.
void KeepServedCallStatsAt(ServedCallStats* stats);

void CountReceivedCall(const RpcCallContext& call);
void CountEndedCall(const RpcCallContext& call, bool failed);
void CopyPoolSizes();

}  // namespace vorn::fs
