#include "dispatch/handle_pool.h"

#include <algorithm>
#include <memory>
#include <string>

#include "base/cpu_pause.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "dispatch/thread.h"
#include "dispatch/waiter.h"

namespace vorn::fs {
namespace {

// Whether the handles that this worker runs now have called back.
thread_local bool t_calledBack = false;
// The handles of this worker's take that wait behind the one it runs now.
thread_local size_t t_behind = 0;

}  // namespace

int HandlePool::init(const Settings& settings) {
  VORN_DEBUG(Client, "Initializing thread pool with %d threads, %d max queue size",
             settings.threads, settings.maxQueueSize);
  VORN_DEBUG(Client, "Thread Pool Batch Size: %d", settings.batchSize);
  maxQueueSize_ = settings.maxQueueSize;
  batchSize_ = std::max(settings.batchSize, 1U);
  watchPauses_ = settings.watchPauses;
  error_ = 0;
  for (unsigned i = 0; i < settings.threads; ++i) {
    const Status started =
        StartThread(highPriority_ ? "VornHiPriPool" : "VornPool", [this] { work(); });
    if (!started.ok()) {
      VORN_ERROR(Client, "Error creating new worker thread[%d]\n", i);
      error_ = started.code();
      return error_;
    }
    ++threads_;
  }
  return 0;
}

bool HandlePool::enqueueHandle(ClientAsyncHandle* handle, bool noWait) {
  std::unique_lock lock(mutex_);
  while (Full()) {
    if (noWait) return false;
    spaceCondition_.wait(lock);
  }
  queue_.push_back(handle);
  const bool wake = WakeForHandle();
  lock.unlock();
  if (wake) workCondition_.notify_one();
  return true;
}

void HandlePool::enqueueForced(std::span<ClientAsyncHandle* const> handles) {
  if (handles.empty()) return;
  std::unique_lock lock(mutex_);
  queue_.insert(queue_.end(), handles.begin(), handles.end());
  const bool wake = WakeForHandle();
  lock.unlock();
  if (wake) workCondition_.notify_one();
}

bool HandlePool::WakeOne() {
  if (waking_ || idle_ == 0) return false;
  waking_ = true;
  return true;
}

bool HandlePool::WakeForHandle() {
  queuedNow_.store(queue_.size(), std::memory_order_release);
  if (watching_.exchange(false)) return false;
  return WakeOne();
}

void HandlePool::Watch() {
  if (watching_.exchange(true)) return;  // Another worker watches.
  for (unsigned i = 0; i < watchPauses_ && watching_.load(std::memory_order_relaxed) &&
                       queuedNow_.load(std::memory_order_acquire) == 0;
       ++i) {
    CpuPause();
  }
  // Claimed or not, the queue is looked at under the lock before any sleep.
  watching_.store(false);
}

bool HandlePool::enqueueOrWait(bool noWait) {
  std::unique_lock lock(mutex_);
  while (Full()) {
    if (noWait) return false;
    spaceCondition_.wait(lock);
  }
  workCondition_.notify_one();
  return true;
}

size_t HandlePool::getHandles(ClientAsyncHandle** out, size_t max, bool watch) {
  if (watch) Watch();
  std::unique_lock lock(mutex_);
  ++idle_;
  workCondition_.wait(lock, [this] { return !queue_.empty(); });
  const size_t share = (queue_.size() + idle_ - 1) / idle_;
  --idle_;
  waking_ = false;
  const size_t n = std::min({max, share, queue_.size()});
  std::copy_n(queue_.begin(), n, out);
  if (!highPriority_) {
    for (size_t i = 0; i < n; ++i) out[i]->taken();
  }
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
  queuedNow_.store(queue_.size(), std::memory_order_release);
  // The rest is the next idle worker's to share out.
  const bool wake = !queue_.empty() && WakeForHandle();
  lock.unlock();
  if (wake) workCondition_.notify_one();
  return n;
}

void HandlePool::handlesServiced(size_t n) {
  const std::lock_guard lock(mutex_);
  for (size_t i = 0; i < n; ++i) spaceCondition_.notify_one();
}

size_t HandlePool::queued() {
  const std::lock_guard lock(mutex_);
  return queue_.size();
}

bool HandlePool::canSpareWorker() {
  if (t_behind != 0) return false;
  const std::lock_guard lock(mutex_);
  return queue_.empty() && idle_ != 0;
}

size_t HandlePool::idleWorkers() {
  const std::lock_guard lock(mutex_);
  return idle_;
}

void HandlePool::work() {
  const auto batch = std::make_unique<ClientAsyncHandle*[]>(batchSize_);
  // A normal worker mostly waits for the replies of its handle's requests.
  if (!highPriority_) SetThreadWaitWatch(watchPauses_);
  for (;;) {
    const bool watch = t_calledBack && !highPriority_;
    t_calledBack = false;
    const size_t n = getHandles(batch.get(), batchSize_, watch);
    Run({batch.get(), n});
    handlesServiced(n);
  }
}

void HandlePool::NoteCallBackRan() { t_calledBack = true; }

void HandlePool::Run(std::span<ClientAsyncHandle* const> handles) {
  for (size_t first = 0; first < handles.size();) {
    size_t end = first + 1;
    while (end < handles.size() && handles[end]->joins(*handles[first])) ++end;
    t_behind = handles.size() - end;
    if (end - first == 1) {
      handles[first]->doWork();
    } else {
      handles[first]->doWorkTogether(handles.subspan(first, end - first));
    }
    first = end;
  }
  t_behind = 0;
}

}  // namespace vorn::fs
