#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "dispatch/mutex.h"
#include "dispatch/single_flight.h"

namespace vorn::fs {

struct VolumeRoot {
  uint32_t cid = 0;
  bool from_cache = false;
};

// Remembers the root container of each volume by name. Thread-safe.
class VolumeRoots {
 public:
  struct Key {
    auto operator<=>(const Key&) const = default;

    std::string name;
    std::optional<std::string> srcCluster = {};  // Only for a lookup that wants a mirror.
  };

  explicit VolumeRoots(bool remember) : remember_(remember) {}

  // Answers from the table, or else has one caller at a time `fetch` the answer. An answer for a
  // link holds for as long as the link's time stays the same; with time 0 it expires by age.
  Result<VolumeRoot> GetOrFetch(const Key& key, int64_t link_time_ms,
                                const std::function<Result<uint32_t>()>& fetch);

  void AddVolumeEntry(std::string_view name, uint32_t root_cid);
  void RemoveVolume(std::string_view name);
  void RemoveVolumeEntryForCid(uint32_t cid);

  // Makes the next lookup ask again, if that is the root on record and entries expire at all.
  void MarkVolumeStale(std::string_view name, uint32_t root_cid);

 private:
  struct VolumeEntry {
    bool IsFresh(int64_t link_time_ms) const;

    uint32_t rootCid = 0;
    int64_t stampMs = 0;  // The link's time, or else the time of the answer; 0 for stale.
  };

  std::optional<uint32_t> FindFresh(const Key& key, int64_t link_time_ms);
  void Remember(const Key& key, uint32_t root_cid, int64_t link_time_ms);

  const bool remember_;
  SingleFlight<Key, Status> lookups_;
  Mutex volLock_;
  std::map<Key, VolumeEntry> volTab_;  // Guarded by volLock_.
};

}  // namespace vorn::fs
