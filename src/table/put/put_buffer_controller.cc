/*
 * Gives the buffers of a topic feed their turn to flush and works out the key range of such a
 * feed. Buffers queue in the order they register, and the front one holds the turn until it
 * unregisters, which wakes the waiters. The key functions at the end need no controller.
 */
#include "table/put/put_buffer_controller.h"

#include <algorithm>

#include "table/put/put_buffer.h"

namespace vorn::fs {

void QuorelPutBufferController::RegisterWithController(PutBuffer* buffer) {
  MutexLock lock(mutex_);
  buffers_.push_back(buffer);
}

void QuorelPutBufferController::UnregisterWithController(PutBuffer* buffer) {
  MutexLock lock(mutex_);
  buffers_.remove(buffer);
  // All are woken, since only the waiter that is now at the front can go on.
  cond_.NotifyAll();
}

bool QuorelPutBufferController::IsFirst(const PutBuffer* buffer) const {
  return !buffers_.empty() && buffers_.front() == buffer;
}

bool QuorelPutBufferController::GetFlushPermission(const PutBuffer* buffer) {
  if (!buffer->ordered_flush()) return true;
  MutexLock lock(mutex_);
  return IsFirst(buffer);
}

// The buffer must be registered, or the wait never ends. Once in front it stays there until it is
// unregistered, since others join at the back, so the second check, which takes the lock itself,
// still holds.
bool QuorelPutBufferController::GetFlushPermissionBlock(const PutBuffer* buffer) {
  {
    MutexLock lock(mutex_);
    cond_.Wait(lock, [&] { return IsFirst(buffer); });
  }
  return GetFlushPermission(buffer);
}

void QuorelPutBufferController::ReturnFlushPermission(const PutBuffer* /*buffer*/) {
  MutexLock lock(mutex_);
}

bool QuorelPutBufferController::IsAhead(const PutBuffer* earlier, const PutBuffer* later) {
  MutexLock lock(mutex_);
  for (const PutBuffer* buffer : buffers_) {
    // Tested first, so that a buffer is not ahead of itself.
    if (buffer == later) return false;
    if (buffer == earlier) return true;
  }
  return false;
}

bool QuorelPutBufferController::PossiblyDelete() {
  MutexLock lock(mutex_);
  return buffers_.empty();
}

bool IsQuorelMetadataTablet(std::string_view start) { return start <= "p000"; }

size_t GetQuorelTopicFeedSize(std::string_view key) {
  const size_t colon = key.find(':');
  return colon == std::string_view::npos ? 0 : colon;
}

// ";" is the byte right after ":", so a row "p012:5" gives the range from "p012:" up to but
// without "p012;", which holds the keys that start with "p012:". A tablet bound that is tighter
// takes the place of either.
FeedRange GetQuorelStartAndEndKeyForPutBuffer(std::string_view tablet_start,
                                              std::string_view tablet_end,
                                              std::string_view row_key) {
  const size_t feed = GetQuorelTopicFeedSize(row_key);
  const std::string_view prefix = row_key.substr(0, feed + 1);
  FeedRange range;
  range.start = std::string(tablet_start < prefix ? prefix : tablet_start);
  std::string end(row_key.substr(0, feed));
  end.push_back(';');
  range.end = (!tablet_end.empty() && !(end < tablet_end)) ? std::string(tablet_end) : end;
  return range;
}

}  // namespace vorn::fs
