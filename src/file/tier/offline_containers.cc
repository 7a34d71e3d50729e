/*
 * Remembers containers found down in a short list that ages out as a whole. Lookups and marks
 * share one check under mutex_, and that check is where an expired list gets emptied; no timer is
 * involved. A lookup reads any_ first, so the common case of no marks costs no lock.
 */
#include "file/tier/offline_containers.h"

#include <algorithm>

#include "base/clock.h"
#include "base/trace.h"

namespace vorn::fs {

bool OfflineCidCache::IsContainerOfflineLocked(uint32_t cid) {
  if (cids_.empty()) return false;
  if (window_start_sec_ + kWindowSec < Clock::WallSeconds()) {
    ClearLocked();
    return false;
  }
  if (std::ranges::find(cids_, cid) == cids_.end()) return false;
  VORN_DEBUG(TTokenCache, "OfflineCidCache: Container %u Found Offline", cid);
  return true;
}

void OfflineCidCache::ClearLocked() {
  cids_.clear();
  window_start_sec_ = 0;
  any_ = false;
}

void OfflineCidCache::Deinit() {
  MutexLock lock(mutex_);
  ClearLocked();
}

bool OfflineCidCache::IsContainerOffline(uint32_t cid) {
  if (!any_.load(std::memory_order_acquire)) return false;
  MutexLock lock(mutex_);
  return IsContainerOfflineLocked(cid);
}

void OfflineCidCache::MarkContainerOffline(uint32_t cid) {
  MutexLock lock(mutex_);
  if (IsContainerOfflineLocked(cid)) return;
  if (cids_.size() == kSlots) cids_.pop_front();
  // Only an empty list starts a window. Dropping the oldest of eight leaves seven, so marks added
  // to a full list keep the running window's start.
  if (cids_.empty()) window_start_sec_ = Clock::WallSeconds();
  cids_.push_back(cid);
  any_ = true;
  VORN_DEBUG(TTokenCache, "OfflineCidCache: Container %u Marked Offline", cid);
}

}  // namespace vorn::fs
