#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "dispatch/mutex.h"

namespace vorn::fs {

// Whether `cid` is a snapshot container to the read-write container lookup and the access-time
// update. They take the range's upper bound as a snapshot container, which the map does not.
bool IsSnapshotContainer(uint32_t cid);

// Which read-write container a snapshot container was taken from: its requests go to that one's
// servers. Ids outside the range of snapshot containers are ignored. Thread-safe.
class SnapshotMap {
 public:
  static constexpr size_t kCapacity = 131072;

  // The first pair for an id stays. A full map takes no more.
  void AddSnapMapEntry(uint32_t snap_cid, uint32_t rw_cid);
  void RemoveSnapMapEntry(uint32_t snap_cid);

  // 0 when none is recorded.
  uint32_t GetRWCid(uint32_t cid) const;

  // The container whose servers serve `cid`.
  uint32_t ServingCid(uint32_t cid) const;

 private:
  mutable Mutex snapLock_;
  std::unordered_map<uint32_t, uint32_t> snapTab_;  // Guarded by snapLock_.
};

}  // namespace vorn::fs
