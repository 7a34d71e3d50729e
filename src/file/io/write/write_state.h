#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/status.h"
#include "dispatch/mutex.h"
#include "file/inode/inode.h"
#include "file/io/write/flush_list.h"
#include "file/io/write/idle_flusher.h"
#include "file/io/write/write_buffer.h"

namespace vorn::fs {

// The writes of one file that the servers have yet to acknowledge: at most one open buffer, which
// takes further bytes, and the flush list. Any thread or fiber that may wait.
class WriteState : public InodeAttachment {
 public:
  explicit WriteState(Inode& inode);

  // Takes one buffer's worth of `run`, or less, and waits if too much is outstanding.
  Status AddClustersToBuffer(WriteRun& run);

  // Returns once the writes so far that touch `range` have been answered.
  void CheckOverlapAndFlush(const ByteRange& range);

  std::optional<uint64_t> MaxBufPosition() const;

  Status writeErr() const { return flush_list_.writeErr(); }
  void SetWriteErr(Status error) { flush_list_.SetWriteErr(error); }

  Status FlushBuffers(uint64_t upto, bool wait) override;
  bool HasPendingBuffers() const override { return flush_list_.numWbufs() != 0; }
  void OnLastClose() override;

 private:
  Status AddAndLeave(WriteRun& run);
  Status AddAndSend(WriteRun& run);

  // Sends the open buffer on its way if it overlaps `range`, and says which bytes it had.
  std::optional<ByteRange> PushIfOverlaps(const ByteRange& range);
  void FlushIfStillOpen(uint64_t serial);
  void WaitForQueue() const;

  // These need wbuf_mutex_. The first returns whether the write queue is full.
  bool FlushOutstandingWbuf();
  void WatchForIdleness();

  Inode& inode_;
  IdleFlusherList& idle_flusher_;
  FlushList flush_list_;

  // Held while bytes are copied, so completions, which only need the flush list, never take it.
  mutable Mutex wbuf_mutex_;
  std::unique_ptr<VorClntWriteBuffer> wbuf_;  // Guarded by wbuf_mutex_, as is the rest.
  uint64_t wbuf_serial_ = 0;
  std::optional<DueList::Ticket> idle_ticket_;
};

}  // namespace vorn::fs
