/*
 * Counts calls exchanged with peers, in records that live in the host's memory. Free records form
 * a list linked through `calls_in` and headed by `first_free_`: the constructor fills it, `Take`
 * pops its head and `Release` pushes a record back.
 */
#include "rpc/binding/ip_stats.h"

#include <algorithm>
#include <memory>

#include "rpc/rpc_trace.h"

namespace vorn::fs {

IpStats::IpStats(std::span<std::byte> memory) {
  const size_t count = memory.size() / sizeof(IpStatRec);
  if (count < kFirstOwn || reinterpret_cast<uintptr_t>(memory.data()) % alignof(IpStatRec) != 0) {
    return;
  }
  std::ranges::fill(memory, std::byte{0});
  records_ = {reinterpret_cast<IpStatRec*>(memory.data()), count};
  std::ranges::uninitialized_default_construct(records_);
  // Runs downwards so that low indices are handed out first: with 5 records the list becomes 2, 3,
  // 4, and the 0 in record 4 ends it.
  for (size_t index = count - 1; index >= kFirstOwn; --index) {
    Release(index);
  }
}

uint32_t IpStats::Take(const SocketAddr& peer) {
  MutexLock lock(mutex_);
  if (first_free_ == 0 || peer.port() == 0 || !peer.ip().isValid()) {
    return kShared;
  }
  const uint32_t index = first_free_;
  first_free_ = records_[index].calls_in;
  records_[index] = {.addr = peer.ip(), .port = peer.port()};
  return index;
}

void IpStats::Release(uint32_t index) {
  if (index >= kFirstOwn) {
    MutexLock lock(mutex_);
    records_[index] = {.calls_in = first_free_, .addr = {}};
    first_free_ = index;
  }
}

void IpStats::CountCallIn(uint32_t index) {
  IpStatRec& record = records_[index];
  ++record.calls_in;
  if (enableIPStatTrace) {
    RPC_LOG("[%s]:%u ipstat in %u out %u\n", record.addr, record.port, record.calls_in,
            record.calls_out);
  }
}

}  // namespace vorn::fs
