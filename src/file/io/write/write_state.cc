/*
 * Gathers a file's writes into buffers and sends them in the background, or at once for an inline
 * flush. New bytes go into the one open buffer. Once it is full, unsuitable, idle or overlapped by
 * a range that a caller asks about, FlushOutstandingWbuf moves it to the flush list, where its
 * answer can be awaited. wbuf_mutex_ guards the open buffer, its serial and its idle ticket, and
 * is released before waiting for the queue or the flush list.
 */
#include "file/io/write/write_state.h"

#include <algorithm>
#include <utility>

#include "base/shmem.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/io/write/deferred_times.h"
#include "file/io/write/write_queue.h"
#include "file/io/write/write_request.h"

namespace vorn::fs {
namespace {

// How many buffers of one file may be outstanding: with a shared region, as many as fit into it.
int NumWBufToWaitBehind() {
  constexpr int kMost = 500;
  constexpr int kSharedPagesPerBuffer = 18;
  // Worked out once, at the first call. 1800 pages give 100 buffers, 18000 would give 1000 and are
  // cut to 500, and fewer than 18 give 0, which also leads to 500.
  static const int fitting = shmem.region().clientPages / kSharedPagesPerBuffer;
  return fitting == 0 ? kMost : std::min(fitting, kMost);
}

}  // namespace

WriteState::WriteState(Inode& inode)
    : inode_(inode), idle_flusher_(inode.client().Attached<IdleFlusherList>()) {}

Status WriteState::AddClustersToBuffer(WriteRun& run) {
  // A background write that failed earlier fails this call before any byte is taken.
  VORN_TRY(writeErr());
  const uint64_t offset = run.rest.offset;
  VORN_DEBUG(Client,
             "*>WBUF Enter AddClustersToBuffer: File %s, offsetInPrimary %lld fid %llu.%llu.%llu "
             "lenleft %d",
             inode_.name(), offset, run.fid, run.rest.length);

  const Status result = run.flush_inline ? AddAndSend(run) : AddAndLeave(run);

  VORN_DEBUG(Client,
             "*>WBUF Exit AddClustersToBuffer: File %s, offsetInPrimary %lld fid %llu.%llu.%llu",
             inode_.name(), offset, run.fid);
  // Asked again because a background write may have failed during the waits above; its error goes
  // before `result`.
  VORN_TRY(writeErr());
  return result;
}

Status WriteState::AddAndLeave(WriteRun& run) {
  bool queue_full = false;
  MutexLock lock(wbuf_mutex_);
  if (wbuf_ == nullptr || wbuf_->FlushRequired(run)) {
    // Credentials may take a request. Whichever buffer is open after that makes way.
    lock.unlock();
    VORN_ASSIGN(auto fresh, VorClntWriteBuffer::CreateNewBuffer(inode_, run));
    flush_list_.CountNewBuffer();
    lock.lock();

    // Another thread may have opened a buffer while the lock was free, so this can push one that
    // the check above never saw.
    queue_full = FlushOutstandingWbuf();
    wbuf_ = std::move(fresh);
    ++wbuf_serial_;
  }

  if (wbuf_->Fill(run)) {
    queue_full |= FlushOutstandingWbuf();
  } else if (!idle_ticket_) {
    WatchForIdleness();
  }
  lock.unlock();

  flush_list_.Throttle(NumWBufToWaitBehind());
  if (queue_full) WaitForQueue();
  return Status::Ok();
}

Status WriteState::AddAndSend(WriteRun& run) {
  // An open buffer pushed here must be answered first, or its older bytes could land on top of
  // this write's.
  if (const std::optional<ByteRange> earlier = PushIfOverlaps({})) flush_list_.WaitFor(*earlier);

  const uint64_t chunk_offset = run.rest.chunk_offset;
  VORN_ASSIGN(const auto buffer, VorClntWriteBuffer::CreateNewBuffer(inode_, run));
  flush_list_.CountNewBuffer();
  buffer->Fill(run);

  const ByteRange range = buffer->range();
  VORN_DEBUG(Client,
             "AddClustersToBuffer: Flushing inline file %s, offsetInPrimary %lld fid "
             "%llu.%llu.%llu len %d",
             inode_.name(), range.first, run.fid, range.last - range.first + 1);
  const Status result = flush_list_.FlushInline(*buffer);
  VORN_DEBUG(Client, "Exit EnqueueFlush %s, ret = %lld inline %d", inode_.name(), result.code(), 1);
  if (InCallbackForm()) {
    VORN_TRACE(Client, TraceLevelOfWrite(result),
               "*>WBUF Exit AddClustersToBuffer:  File %s, wreq offset %lld fid %llu.%llu.%llu",
               inode_.name(), chunk_offset, run.fid);
  }
  return result;
}

bool WriteState::FlushOutstandingWbuf() {
  if (wbuf_ == nullptr) return false;
  VORN_DEBUG(Client, "Enqueued wbuf_ for flush, startPos %lu endPos %lu flushInline %d",
             wbuf_->range().first, wbuf_->range().last, 0);
  // The ticket belongs to the departing buffer; clearing it lets the next one start its own watch.
  if (idle_ticket_) idle_flusher_.Remove(*std::exchange(idle_ticket_, std::nullopt));
  return flush_list_.EnqueueFlush(std::move(wbuf_));
}

// The time runs from now, whatever is written to the buffer later.
void WriteState::WatchForIdleness() {
  idle_ticket_ = idle_flusher_.Append(
      [this, serial = wbuf_serial_, pin = InodePin(inode_)] { FlushIfStillOpen(serial); });
}

void WriteState::FlushIfStillOpen(uint64_t serial) {
  MutexLock lock(wbuf_mutex_);
  // A timer that fires late finds another serial: one set for buffer 7 leaves buffer 8 alone.
  const bool queue_full = serial == wbuf_serial_ && FlushOutstandingWbuf();
  lock.unlock();

  if (!queue_full || !writeErr().ok()) return;
  VORN_DEBUG(Client, "Enter throttle for bgQueue in idle flusher thread");
  WriteQueue::Get().Wait();
  VORN_DEBUG(Client, "Exit throttle for bgQueue in idle flusher thread");
}

void WriteState::WaitForQueue() const {
  if (!writeErr().ok()) return;
  VORN_DEBUG(Client, "Enter throttle for bgQueue");
  WriteQueue::Get().Wait();
  VORN_DEBUG(Client, "Exit throttle for bgQueue");
}

std::optional<ByteRange> WriteState::PushIfOverlaps(const ByteRange& range) {
  MutexLock lock(wbuf_mutex_);
  if (wbuf_ == nullptr || !wbuf_->range().Overlaps(range)) return std::nullopt;

  const ByteRange pushed = wbuf_->range();
  VORN_DEBUG(Client, "wbuf.startPos %lu, wbuf.endPos %lu", pushed.first, pushed.last);
  const bool queue_full = FlushOutstandingWbuf();
  lock.unlock();

  if (queue_full) WaitForQueue();
  return pushed;
}

void WriteState::CheckOverlapAndFlush(const ByteRange& range) {
  if (!HasPendingBuffers()) return;
  // Pushed first, so that the open buffer is on the flush list when WaitFor looks there.
  PushIfOverlaps(range);
  flush_list_.WaitFor(range);
}

Status WriteState::FlushBuffers(uint64_t upto, bool wait) {
  // Zero means no upper limit. Otherwise `upto` itself is included: 4096 also reaches a buffer
  // that begins at byte 4096.
  const ByteRange range = {.last = upto == 0 ? UINT64_MAX : upto};
  if (!wait) {
    PushIfOverlaps(range);
    return writeErr();
  }

  CheckOverlapAndFlush(range);
  // Comes after the wait, because a write that has just finished may itself have postponed a time
  // update.
  if (DeferredTimes* times = inode_.FindAttached<DeferredTimes>()) {
    times->Flush(InodeDeferredOpType::kMtimeUpdate);
  }
  return writeErr();
}

std::optional<uint64_t> WriteState::MaxBufPosition() const {
  // Buffers move to the flush list under this lock too, so one on its way is not missed between
  // the two looks.
  const MutexLock lock(wbuf_mutex_);
  std::optional<uint64_t> highest = flush_list_.HighestByte();
  if (wbuf_ != nullptr) highest = std::max(highest.value_or(0), wbuf_->range().last);
  if (!highest) return std::nullopt;
  // One past the highest byte: a last byte of 8191 gives 8192.
  return *highest + 1;
}

// Without an idle flusher nobody would ever send the open buffer.
void WriteState::OnLastClose() {
  const MutexLock lock(wbuf_mutex_);
  if (!idle_ticket_) FlushOutstandingWbuf();
}

}  // namespace vorn::fs
