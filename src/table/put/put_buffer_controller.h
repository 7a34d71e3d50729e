#pragma once

#include <list>
#include <string>
#include <string_view>

#include "dispatch/condition.h"
#include "dispatch/mutex.h"

namespace vorn::fs {

class PutBuffer;

// Orders the flushes of one topic feed of a stream's table: every buffer of the feed registers when
// it is made, and a buffer that holds order-bound rows may be flushed only while it is the oldest
// one registered. Thread-safe; only GetFlushPermissionBlock waits.
class QuorelPutBufferController {
 public:
  void RegisterWithController(PutBuffer* buffer);
  // Every occurrence goes, and every blocked flush looks again.
  void UnregisterWithController(PutBuffer* buffer);

  // At once: true for a buffer without order-bound rows, or the oldest one.
  bool GetFlushPermission(const PutBuffer* buffer);
  // Waits until the buffer is the oldest. Call it with no lock held.
  bool GetFlushPermissionBlock(const PutBuffer* buffer);
  // Changes nothing: the unregistration that follows gives the next buffer its turn.
  void ReturnFlushPermission(const PutBuffer* buffer);

  // Whether `earlier` is registered ahead of `later`, so that `later` waits for it to go before it
  // may take its turn. Compares the pointers only.
  bool IsAhead(const PutBuffer* earlier, const PutBuffer* later);

  // Whether no buffer is registered any more, so that the registry lets go of the controller.
  bool PossiblyDelete();

 private:
  bool IsFirst(const PutBuffer* buffer) const;  // Needs mutex_.

  Mutex mutex_;
  Condition cond_;
  std::list<PutBuffer*> buffers_;  // Guarded by mutex_; oldest first.
};

// Stream tables' keys. A message row's key starts with its topic feed, up to the first ":".

// Whether a tablet that starts at `start` holds the stream's metadata: it orders at or before
// "p000".
bool IsQuorelMetadataTablet(std::string_view start);

// The position of the first ":", or 0 without one.
size_t GetQuorelTopicFeedSize(std::string_view key);

// The range of a put buffer for a message row: the tablet's, narrowed to the row's feed.
struct FeedRange {
  std::string start;
  std::string end;  // Empty: unbounded.
};
FeedRange GetQuorelStartAndEndKeyForPutBuffer(std::string_view tablet_start,
                                              std::string_view tablet_end,
                                              std::string_view row_key);

}  // namespace vorn::fs
