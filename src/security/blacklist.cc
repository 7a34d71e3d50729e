/*
 * Keeps one cut-off time for each listed user and compares the creation time of revocable tickets
 * with it.
 */
#include "security/blacklist.h"

#include <algorithm>

#include "proto/security.pb.h"

namespace vorn::fs {

void Blacklist::UpdateBlacklistedAe(std::span<const BlacklistEntry> entries, bool replace) {
  MutexLock lock(mutex_);
  if (replace) times_ms_.clear();
  for (const BlacklistEntry& entry : entries) AddOrModify(entry);
}

void Blacklist::AddOrModify(const BlacklistEntry& entry) {
  uint64_t& time_ms = times_ms_[entry.uid];
  // A new entry starts at 0, so the maximum serves for the first time as well as for later ones,
  // in whatever order they arrive.
  time_ms = std::max(time_ms, entry.time_ms);
}

void Blacklist::RemoveBlacklistedAe(std::span<const uint32_t> uids) {
  MutexLock lock(mutex_);
  for (const uint32_t uid : uids) times_ms_.erase(uid);
}

uint64_t Blacklist::GetBlacklistTime(uint32_t uid) const {
  MutexLock lock(mutex_);
  const auto found = times_ms_.find(uid);
  return found == times_ms_.end() ? 0 : found->second;
}

bool Blacklist::IsTicketBlacklisted(const Ticket& ticket) const {
  if (!ticket.blacklistable()) return false;
  const uint64_t time_ms = GetBlacklistTime(ticket.usercreds().uid());
  // Division rounds down: a cut-off of 5999 ms refuses tickets created at second 5, not at 6.
  return time_ms != 0 && ticket.creationtime() <= time_ms / 1000;
}

}  // namespace vorn::fs
