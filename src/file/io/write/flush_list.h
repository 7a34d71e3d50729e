#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/status.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "file/io/write/write_buffer.h"

namespace vorn::fs {

// The buffers of one file between their last byte and their reply, and the file's write error.
//
// A buffer is held back until every earlier one that overlaps it has been answered, so the servers
// see the writes to any one byte one at a time and in order. Any thread or fiber.
class FlushList {
 public:
  // A buffer counts from when it is made, before it gets here.
  void CountNewBuffer() { ++numWbufs_; }
  int numWbufs() const { return numWbufs_; }

  // Leaves the buffer to the flusher threads. Never waits; returns whether their queue is full.
  bool EnqueueFlush(std::unique_ptr<VorClntWriteBuffer> buffer);

  // Sends the buffer from the calling thread, when its turn comes.
  Status FlushInline(VorClntWriteBuffer& buffer);

  // Returns once the buffers that are listed now and overlap `range` are done. Later ones cannot
  // keep the caller waiting.
  void WaitFor(const ByteRange& range);

  // Returns once no more than `limit` buffers count, or the file has failed.
  void Throttle(int limit);

  std::optional<uint64_t> HighestByte() const;

  Status writeErr() const { return Status(writeErr_); }

  // Only the first error stays.
  void SetWriteErr(Status error);

 private:
  class FlushJob;

  using Id = uint64_t;

  struct Entry {
    Id id = 0;
    ByteRange range;
    int blockers = 0;                // Earlier entries that overlap it.
    std::shared_ptr<FlushJob> held;  // While it has blockers, unless it goes inline.
  };

  Status FlushAndComplete(Id id, VorClntWriteBuffer& buffer);
  void MarkBufferClean(Id id);

  // These need mutex_.
  Entry& AddBufferToFlushList(const ByteRange& range);
  bool AnyOverlaps(const ByteRange& range, Id before) const;

  std::atomic<int> numWbufs_ = 0;  // Falls only under mutex_.
  std::atomic<int> writeErr_ = 0;  // Changes only under mutex_.

  mutable Mutex mutex_;
  std::vector<Entry> entries_;  // Guarded by mutex_, as is the next; oldest first.
  Id next_id_ = 0;
  Condition changed_;
};

}  // namespace vorn::fs
