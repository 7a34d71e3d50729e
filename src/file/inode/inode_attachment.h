#pragma once

#include <cstdint>

#include "base/status.h"

namespace vorn::fs {

// What an upper layer keeps for each inode: write buffers, tier tokens, table metadata. It is built
// from `Inode&` on first use, by a constructor that must not wait, and is destroyed with the inode,
// which is all the resetting it needs. The destructor runs on any thread and must not wait either.
//
// Whatever works for the inode in the background holds an InodePin; the attachment itself never
// does, or the inode could not go.
class InodeAttachment {
 public:
  virtual ~InodeAttachment() = default;

  // Sends the buffered writes below `upto`, or with 0 all of them, and with `wait` waits for the
  // replies. Returns the file's write error.
  virtual Status FlushBuffers(uint64_t /*upto*/, bool /*wait*/) { return Status::Ok(); }

  // Whether a server has yet to acknowledge some write. This must be true before the write raises
  // the file's size. Called with the inode's lock held, so it may only read an atomic.
  virtual bool HasPendingBuffers() const { return false; }

  // Makes a postponed access-time update now.
  virtual void FlushAtimeUpdates() {}

  // A server has accepted a write to these bytes, or a truncation, for which they reach to the
  // largest offset. Runs before a flush or the truncation returns, and must not wait.
  virtual void OnStoredDataChanged(uint64_t /*offset*/, uint64_t /*length*/) {}

  // The last opener is going. May wait for background work, which sees Inode::closing().
  virtual void OnLastClose() {}

  // Drops what is only cached, to save memory; false if there was nothing. Called with the table's
  // lock held, for an inode that nobody holds.
  virtual bool Evict() { return false; }
};

}  // namespace vorn::fs
