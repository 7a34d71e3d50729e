#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "dispatch/mutex.h"

namespace vorn::fs {

// The back-end containers that a file's reads recently found down, so that later reads skip them
// at once. The newest eight are kept; all of them are forgotten together 300 s after the first
// mark of the window. Any thread or fiber; nothing here waits.
class OfflineCidCache {
 public:
  static constexpr size_t kSlots = 8;
  static constexpr int64_t kWindowSec = 300;

  bool IsContainerOffline(uint32_t cid);
  void MarkContainerOffline(uint32_t cid);

  // Forgets every mark; the next one starts a new window.
  void Deinit();

 private:
  bool IsContainerOfflineLocked(uint32_t cid);  // Needs mutex_.
  void ClearLocked();                           // Needs mutex_.

  std::atomic<bool> any_ = false;  // Lets a lookup pass the lock while nothing is marked.
  Mutex mutex_;
  std::deque<uint32_t> cids_;     // Guarded by mutex_; oldest first.
  int64_t window_start_sec_ = 0;  // Guarded by mutex_.
};

}  // namespace vorn::fs
