#include <deque>

#include "base/trace.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "dispatch/sleep.h"
#include "vorn/tier_queue.h"

namespace vorn::fs {

struct TierTransferQueue::State {
  mutable Mutex mutex;
  Condition added;
  std::deque<Fid> pending;  // These are guarded by mutex.
  bool last_batch_added = false;
  bool all_done = false;
  int fids_added = 0;
  int fids_completed = 0;
};

TierTransferQueue::TierTransferQueue() : state_(std::make_unique<State>()) {}
TierTransferQueue::~TierTransferQueue() = default;

void TierTransferQueue::newPendingFids(const std::vector<Fid>& fids, bool last_batch, bool done) {
  MutexLock lock(state_->mutex);
  VORN_DEBUG(Client, "TFT:Adding %d fids.\n", static_cast<int>(fids.size()));
  state_->pending.insert(state_->pending.end(), fids.begin(), fids.end());
  state_->last_batch_added |= last_batch;
  state_->all_done = done;
  state_->fids_added += static_cast<int>(fids.size());
  if (state_->last_batch_added) {
    state_->added.NotifyAll();
  } else {
    state_->added.NotifyOne();
  }
}

std::vector<Fid> TierTransferQueue::getNextBatch() {
  MutexLock lock(state_->mutex);
  std::deque<Fid>& pending = state_->pending;
  while (pending.empty()) {
    if (state_->last_batch_added) {
      VORN_DEBUG(Client, "TFT:GNB3: returning 0 fids - end of fids..\n");
      return {};
    }
    state_->added.Wait(lock);
  }
  std::vector<Fid> batch = {pending.front()};
  pending.pop_front();
  VORN_DEBUG(Client, "TFT:\nGNB : Fid : %d.%d.%d \n", batch[0].cid, batch[0].cinum, batch[0].uniq);
  for (auto it = pending.begin(); it != pending.end() && batch.size() < kBatchSize;) {
    VORN_DEBUG(Client, "TFT:\nGNB2 : Fid : %d.%d.%d \n", it->cid, it->cinum, it->uniq);
    if (it->cid == batch[0].cid) {
      batch.push_back(*it);
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
  VORN_DEBUG(Client, "TFT:GNB3: returning %d fids\n", static_cast<int>(batch.size()));
  return batch;
}

void TierTransferQueue::newCompletedFidCount(int count) {
  MutexLock lock(state_->mutex);
  state_->fids_completed += count;
}

TierQueueStats TierTransferQueue::getFileTransferStats() const {
  MutexLock lock(state_->mutex);
  return {state_->fids_completed, state_->fids_added, static_cast<int>(state_->pending.size()),
          state_->all_done};
}

void TierTransferQueue::printerThread(FILE* out) {
  for (bool done = false; !done;) {
    Sleep(Seconds(1));
    const TierQueueStats stats = getFileTransferStats();
    done = stats.done;
    if (stats.added == 0) continue;
    std::fprintf(out, "%d completed/%d queued/%d total\n", stats.completed,
                 stats.added - (stats.pending + stats.completed), stats.added);
    std::fflush(out);
  }
}

void* TierTransferQueue::printerThreadStatic(void* queue) {
  static_cast<TierTransferQueue*>(queue)->printerThread();
  return nullptr;
}

}  // namespace vorn::fs
