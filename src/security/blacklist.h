#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>

#include "dispatch/mutex.h"

namespace vorn::fs {

class Ticket;

struct BlacklistEntry {
  uint32_t uid = 0;
  uint64_t time_ms = 0;  // Since the epoch.
};

// The users whose revocable tickets are refused if they were issued at or before a certain time.
// Thread-safe.
class Blacklist {
 public:
  // A user's time only moves forward, unless `replace` first discards all entries.
  void UpdateBlacklistedAe(std::span<const BlacklistEntry> entries, bool replace);
  void RemoveBlacklistedAe(std::span<const uint32_t> uids);

  // 0 for a user who is not listed.
  uint64_t GetBlacklistTime(uint32_t uid) const;

  bool IsTicketBlacklisted(const Ticket& ticket) const;

 private:
  // Requires mutex_.
  void AddOrModify(const BlacklistEntry& entry);

  mutable Mutex mutex_;
  std::unordered_map<uint32_t, uint64_t> times_ms_;  // Guarded by mutex_.
};

}  // namespace vorn::fs
