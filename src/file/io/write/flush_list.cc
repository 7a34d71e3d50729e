/*
 * Orders the flushes of one file by counting, for each listed buffer, the earlier ones it
 * overlaps. A buffer without blockers goes to the write queue at once; a blocked one is held in
 * its entry until the last blocker is marked clean, while an inline flush waits in its own thread.
 * Both ways end in FlushAndComplete, which sends, records an error, and only then removes the
 * entry and wakes the waiters.
 */
#include "file/io/write/flush_list.h"

#include <algorithm>
#include <utility>

#include "base/trace.h"
#include "file/io/write/write_queue.h"

namespace vorn::fs {

// The buffer pins the inode, and with it the list.
class FlushList::FlushJob : public WriteBuffer {
 public:
  FlushJob(FlushList& list, Id id, std::unique_ptr<VorClntWriteBuffer> buffer)
      : list_(list), id_(id), buffer_(std::move(buffer)) {}

  Status FlushWrite() override { return list_.FlushAndComplete(id_, *buffer_); }

 private:
  FlushList& list_;
  const Id id_;
  const std::unique_ptr<VorClntWriteBuffer> buffer_;
};

bool FlushList::EnqueueFlush(std::unique_ptr<VorClntWriteBuffer> buffer) {
  buffer->Seal();
  MutexLock lock(mutex_);
  Entry& entry = AddBufferToFlushList(buffer->range());
  auto job = std::make_shared<FlushJob>(*this, entry.id, std::move(buffer));
  if (entry.blockers > 0) {
    // MarkBufferClean queues the job when the count reaches 0. Until then the queue is not
    // involved, hence false.
    entry.held = std::move(job);
    return false;
  }
  lock.unlock();
  return WriteQueue::Get().Enq(std::move(job));
}

Status FlushList::FlushInline(VorClntWriteBuffer& buffer) {
  buffer.Seal();
  MutexLock lock(mutex_);
  const Id id = AddBufferToFlushList(buffer.range()).id;
  // Nothing is held for an inline buffer, so it watches the list itself. Its own id as the bound
  // keeps it from waiting for itself or for later buffers.
  changed_.Wait(lock, [&] { return !AnyOverlaps(buffer.range(), id); });
  lock.unlock();
  return FlushAndComplete(id, buffer);
}

// Blocked entries count as well, which keeps chains in order. With [0, 99] and [100, 199] listed,
// a new [50, 149] gets two blockers and starts after both are answered.
FlushList::Entry& FlushList::AddBufferToFlushList(const ByteRange& range) {
  int blockers = 0;
  for (const Entry& earlier : entries_) {
    if (!earlier.range.Overlaps(range)) continue;
    VORN_DEBUG(Client, "wb[%lu, %lu] waiting for wb[%lu, %lu] \n", range.first, range.last,
               earlier.range.first, earlier.range.last);
    ++blockers;
  }
  return entries_.emplace_back(Entry{next_id_++, range, blockers, nullptr});
}

// The error is set before anybody learns that the buffer is done.
Status FlushList::FlushAndComplete(Id id, VorClntWriteBuffer& buffer) {
  const Status result = buffer.FlushWriteBuffer(writeErr());
  if (!result.ok()) SetWriteErr(result);
  // Done after a failure too; otherwise overlapping buffers and waiters would be stuck for good.
  MarkBufferClean(id);
  return result;
}

void FlushList::MarkBufferClean(Id id) {
  MutexLock lock(mutex_);
  // Ids grow with each append and erasing keeps the order, so a binary search finds the entry.
  const auto done = std::ranges::lower_bound(entries_, id, {}, &Entry::id);
  const ByteRange range = done->range;
  for (auto later = entries_.erase(done); later != entries_.end(); ++later) {
    // Ranges never change while listed, so an overlap found here was counted once when the later
    // entry was added.
    if (later->range.Overlaps(range) && --later->blockers == 0 && later->held != nullptr) {
      WriteQueue::Get().Enq(std::move(later->held));
    }
  }
  --numWbufs_;
  lock.unlock();
  changed_.NotifyAll();
}

void FlushList::WaitFor(const ByteRange& range) {
  VORN_DEBUG(Client, "Waiting on inflight writes to complete, startPos %lu endPos %lu ",
             range.first, range.last);
  MutexLock lock(mutex_);
  // The bound is read under the mutex, before the first test, and stays fixed while buffers are
  // added.
  changed_.Wait(lock, [&, before = next_id_] { return !AnyOverlaps(range, before); });
}

bool FlushList::AnyOverlaps(const ByteRange& range, Id before) const {
  return std::ranges::any_of(entries_, [&](const Entry& entry) {
    return entry.id < before && entry.range.Overlaps(range);
  });
}

void FlushList::Throttle(int limit) {
  // A look without the mutex spares the usual case the lock. The test is repeated under it before
  // any waiting.
  if (numWbufs_ <= limit) return;
  VORN_DEBUG(Client, "Enter throttle for bufs");
  MutexLock lock(mutex_);
  changed_.Wait(lock, [&] { return numWbufs_ <= limit || writeErr_ != 0; });
  VORN_DEBUG(Client, "Exit throttle for bufs");
}

std::optional<uint64_t> FlushList::HighestByte() const {
  const MutexLock lock(mutex_);
  std::optional<uint64_t> highest;
  // An empty list gives no value, which differs from a highest byte of 0.
  for (const Entry& entry : entries_) highest = std::max(highest.value_or(0), entry.range.last);
  return highest;
}

void FlushList::SetWriteErr(Status error) {
  const MutexLock lock(mutex_);
  if (writeErr_ == 0) writeErr_ = error.code();
  // Throttle also ends on an error, so its waiters must be woken even though no buffer has
  // finished.
  changed_.NotifyAll();
}

}  // namespace vorn::fs
