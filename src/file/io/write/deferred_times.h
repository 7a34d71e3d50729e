#pragma once

#include <array>
#include <optional>

#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "file/inode/inode.h"
#include "file/io/write/due_list.h"
#include "security/identity.h"

namespace vorn::fs {

enum class InodeDeferredOpType { kMtimeUpdate, kAtimeUpdate };

// The postponed updates of one file's times, so that a run of writes or reads costs one request.
// The idle flusher makes them after three seconds, unless a flush or a close comes first. Each acts
// as the identity that asked for it and keeps the inode alive; a failure is logged and dropped.
class DeferredTimes : public InodeAttachment {
 public:
  explicit DeferredTimes(Inode& inode) : inode_(inode) {}

  // Asks for an update, unless one is pending. Never waits. False if the client has no idle
  // flusher; the update is then the caller's to make.
  bool EnqueueInodeDeferredOp(InodeDeferredOpType type);

  // Waits for an update that is under way, and makes a pending one now.
  void Flush(InodeDeferredOpType type);

  void FlushAtimeUpdates() override { Flush(InodeDeferredOpType::kAtimeUpdate); }

 private:
  struct InodeDeferredOp {
    Identity identity;
    DueList::Ticket ticket;
  };

  struct Slot {
    std::optional<InodeDeferredOp> pending;
    bool processing = false;
  };

  Slot& SlotOf(InodeDeferredOpType type) { return slots_[static_cast<size_t>(type)]; }
  void Run(InodeDeferredOpType type, const char* runner);
  void processDeferredOp(InodeDeferredOpType type, const char* runner);

  Inode& inode_;

  Mutex mutex_;
  std::array<Slot, 2> slots_;  // Guarded by mutex_.
  Condition processed_;
};

}  // namespace vorn::fs
