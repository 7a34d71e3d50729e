#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/status.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "file/inode/inode_attachment.h"
#include "file/open/inode_plus.h"
#include "vorn/gateway.h"

namespace vorn::fs {

// How many asynchronous writes of one file the gateway has outstanding, and the waiters for that
// count to come back to zero. Any thread; nothing here waits but WaitUntilNone.
class AsyncWrites : public InodeAttachment {
 public:
  explicit AsyncWrites(Inode& /*inode*/) {}

  int32_t numAsyncWrites() const { return count_.load(std::memory_order_seq_cst); }

  void Begin() { count_.fetch_add(1, std::memory_order_seq_cst); }

  // The last write to end wakes every waiter. A posted write's failure, which the gateway has not
  // been told, is kept for the file's sync to report.
  void End(Status posted = Status::Ok());

  // The first failure of a posted write, or success.
  Status error() const { return Status(error_.load(std::memory_order_acquire)); }

  // Parks the fiber, or blocks the thread, until no write is outstanding.
  void WaitUntilNone(Where where = Where::current());

 private:
  std::atomic<int32_t> count_ = 0;
  std::atomic<int> error_ = 0;
  Mutex mutex_;  // Taken to wake the waiters.
  Condition none_;
};

// What the gateway's open-file handle stands for: the open file, and the credentials that the
// gateway opened it with. Made by Open and OpenFid, destroyed by Close once the writes that were
// started through it have called back and completed.
class GatewayFile {
 public:
  GatewayFile(std::unique_ptr<InodePlus> file, std::optional<Creds> creds)
      : file_(std::move(file)), creds_(creds) {}

  static GatewayFile* From(uint64_t handle) { return reinterpret_cast<GatewayFile*>(handle); }
  uint64_t handle() { return reinterpret_cast<uint64_t>(this); }

  InodePlus& file() const { return *file_; }
  VorClient& client() const { return file_->client(); }
  Inode& inode() const { return file_->inode(); }
  AsyncWrites& writes() const { return file_->inode().Attached<AsyncWrites>(); }

  // Those given to OpenFid, if any.
  const std::optional<Creds>& creds() const { return creds_; }

  // A write holds the handle from its start until both its call-back and its completion have run.
  void Hold();
  void Release();

  // Waits until no write holds the handle, then closes the file with a flush. The inode is
  // released whatever comes of the flush.
  Status Close();

 private:
  const std::unique_ptr<InodePlus> file_;
  const std::optional<Creds> creds_;

  Mutex mutex_;
  int holds_ = 0;  // Guarded by mutex_.
  Condition released_;
};

}  // namespace vorn::fs
