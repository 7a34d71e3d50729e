#pragma once

// What the gateway's calls on one open file share: the handle, and the count of the writes that
// the gateway has started on the file and that have not completed.

#include <atomic>
#include <cstdint>

#include "base/status.h"
#include "dispatch/wait_group.h"
#include "file/inode/inode.h"
#include "file/inode/inode_attachment.h"
#include "file/open/inode_plus.h"

namespace vorn::fs {

// An open-file handle holds the address of the file's InodePlus.
inline InodePlus& OpenFileOf(uint64_t file) { return *reinterpret_cast<InodePlus*>(file); }

// The gateway's writes of one inode that are under way. Write counts each from its start to its
// completion; sync and confirm waits until there are none, and then fails with the first error that
// a completed write reported, which stays with the inode. Any thread.
class GatewayWrites : public InodeAttachment {
 public:
  explicit GatewayWrites(Inode& /*inode*/) {}

  void Begin() { outstanding_.Add(); }

  // Records a failure, and wakes those waiting when the last one ends.
  void End(Status result);

  size_t outstanding() const { return outstanding_.pending(); }

  // Parks the fiber, or blocks the thread, until no write is left.
  void WaitForNone(Where where = Where::current()) const { outstanding_.Wait(where); }

  // The first failure of a write, or 0.
  Status error() const { return Status(error_.load(std::memory_order_acquire)); }

 private:
  WaitGroup outstanding_;
  std::atomic<int> error_ = 0;
};

}  // namespace vorn::fs
