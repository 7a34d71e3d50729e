/*
 * Keeps at most one postponed update of each type and makes it once. Asking fills the type's slot
 * and leaves a task with the idle flusher; that task and a flush both end in Run, where whoever
 * takes the pending operation out under the mutex makes the request and the other finds nothing.
 * The mutex is released during the request, and the processing flag keeps a second update of that
 * type out.
 */
#include "file/io/write/deferred_times.h"

#include <utility>

#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/attributes.h"
#include "file/inode/inode_ref.h"
#include "file/io/write/idle_flusher.h"

namespace vorn::fs {

bool DeferredTimes::EnqueueInodeDeferredOp(InodeDeferredOpType type) {
  IdleFlusherList& idle_flusher = inode_.client().Attached<IdleFlusherList>();
  // Held until the slot is filled. A task that starts at once waits for the mutex in Run, and so
  // cannot find the slot still empty and lose the update.
  const MutexLock lock(mutex_);
  Slot& slot = SlotOf(type);
  if (slot.pending) return true;

  // An update that is under way may have read the server's clock already, so it does not count.
  const std::optional<DueList::Ticket> ticket =
      idle_flusher.Defer([this, type, pin = InodePin(inode_)] { Run(type, "idle flusher"); });
  if (!ticket) return false;

  slot.pending = {Identity::Current(), *ticket};
  VORN_DEBUG(Client, "Enqueued inodeaction request to idleflusher for fid %llu.%llu.%llu",
             inode_.fid());
  return true;
}

void DeferredTimes::Flush(InodeDeferredOpType type) { Run(type, "flushbuffers"); }

void DeferredTimes::Run(InodeDeferredOpType type, const char* runner) {
  MutexLock lock(mutex_);
  Slot& slot = SlotOf(type);
  // This wait comes before the look at the pending operation, so a flush returns only after an
  // update under way is finished, even if nothing else is pending.
  processed_.Wait(lock, [&] { return !slot.processing; });
  const std::optional<InodeDeferredOp> op = std::exchange(slot.pending, std::nullopt);
  if (!op) return;
  slot.processing = true;
  lock.unlock();

  // After a flush the task is still listed, and removing it releases its pin on the inode. If the
  // idle flusher runs this, the task has already been taken and nothing happens.
  inode_.client().Attached<IdleFlusherList>().RemoveDeferred(op->ticket);
  const ScopedIdentity as_requester(op->identity);
  processDeferredOp(type, runner);
  VORN_DEBUG(Client, "Deleting inode deferred op after rpc for fid%llu.%llu.%llu", inode_.fid());

  lock.lock();
  slot.processing = false;
  processed_.NotifyAll();
}

void DeferredTimes::processDeferredOp(InodeDeferredOpType type, const char* runner) {
  Attributes& attributes = inode_.client().Attached<Attributes>();
  const Fid& fid = inode_.fid();
  if (type == InodeDeferredOpType::kMtimeUpdate) {
    VORN_DEBUG(Client, "Updating mtime from %s for fid %llu.%llu.%llu", runner, fid);
    attributes.SetMtime(inode_).IgnoreError();
  } else {
    VORN_DEBUG(Client, "Updating atime from %s for fid %llu.%llu.%llu", runner, fid);
    if (attributes.isAtimeUpdateNeeded(fid)) attributes.SetAtime(fid).IgnoreError();
  }
}

}  // namespace vorn::fs
