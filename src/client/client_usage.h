#pragma once

#include <atomic>
#include <cstdint>

#include "base/clock.h"

namespace vorn::fs {

// How much a client is still wanted, as the stale-client cleaner sees it. Thread-safe.
class ClientUsage {
 public:
  void Acquire() { ++refCount_; }

  void Release() {
    idleSinceMs_ = Clock::NowMs();
    --refCount_;
  }

  int handles() const { return refCount_; }

  // Zero while there is a handle.
  Millis IdleTime() const { return Millis(refCount_ > 0 ? 0 : Clock::NowMs() - idleSinceMs_); }

  // Where a cleaner runs, later connects then build a new client.
  void MarkForDisconnect() { markedForDisconnect_ = true; }
  bool marked_for_disconnect() const { return markedForDisconnect_; }

 private:
  std::atomic<int> refCount_ = 0;
  std::atomic<int64_t> idleSinceMs_ = Clock::NowMs();
  std::atomic<bool> markedForDisconnect_ = false;
};

}  // namespace vorn::fs
