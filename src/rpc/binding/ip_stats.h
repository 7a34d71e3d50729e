#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/socket_addr.h"
#include "dispatch/mutex.h"

namespace vorn::fs {

// The calls exchanged with one peer. Hosts read these records, so the layout is fixed.
struct IpStatRec {
  uint32_t calls_in = 0;  // in a free record, the index of the next one
  uint32_t calls_out = 0;
  IpAddr addr;
  uint16_t port = 0;
};
static_assert(sizeof(IpStatRec) == 36);

// The records of one RPC instance. Record 1 is shared by the peers that get none of their own.
class IpStats {
 public:
  // Writes a line for every call that comes in.
  static inline std::atomic<bool> enableIPStatTrace = false;

  // Uses the host's memory if that is aligned and holds the two fixed records.
  explicit IpStats(std::span<std::byte> memory);

  // Any thread.
  uint32_t Take(const SocketAddr& peer);
  void Release(uint32_t index);

  // RPC thread.
  void CountCallIn(uint32_t index);
  void CountCallOut(uint32_t index) { ++records_[index].calls_out; }

 private:
  static constexpr uint32_t kShared = 1;
  static constexpr uint32_t kFirstOwn = 2;

  std::array<IpStatRec, kFirstOwn> builtin_;
  std::span<IpStatRec> records_ = builtin_;

  Mutex mutex_;
  uint32_t first_free_ = 0;  // 0 for none; guarded by mutex_
};

}  // namespace vorn::fs
