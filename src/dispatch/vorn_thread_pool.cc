#include "dispatch/vorn_thread_pool.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "base/error_text.h"
#include "base/trace.h"
#include "dispatch/global_dispatch.h"

namespace vorn::fs {
namespace {

constexpr int kCldbQueues = 2;

enum class Starter { kLibrary, kHost };

std::mutex g_mutex;
int g_wanted_file_queues = VornThreadPool::kDefaultFileQueues;  // Guarded by g_mutex.
std::atomic<int> g_file_queues{0};  // Written once, under g_mutex, at the start.

VornThreadPool::PoolSettings g_pool_settings;       // Guarded by g_mutex.
std::atomic<HandlePool*> g_pool{nullptr};           // Set once, under g_mutex.
std::atomic<HandlePool*> g_high_pri_pool{nullptr};  // Set once, after g_pool: the mark of a start.

// The handles that this thread's HighPriBatch holds back, while one is open.
struct HeldHighPri {
  bool open = false;
  std::vector<ClientAsyncHandle*> held;
};
thread_local HeldHighPri t_high_pri_batch;

// Gives up a pool that failed to start: one whose threads started lives on with them, one
// without any is freed, since every later start (each file's first queue lookup, while the
// pools are down) makes a new one.
void GiveUp(HandlePool* pool) {
  if (pool->threads() == 0) delete pool;
}

// A pool that failed to start keeps the threads it has; a later start makes a new one.
int StartPools() {
  if (g_high_pri_pool.load() != nullptr) return 0;
  if (g_pool.load() == nullptr) {
    auto* pool = new HandlePool(/*highPriority=*/false);
    if (const int error = pool->init({.threads = g_pool_settings.threads,
                                      .maxQueueSize = g_pool_settings.maxQueueSize,
                                      .batchSize = g_pool_settings.batchSize});
        error != 0) {
      VORN_ERROR(Client, "Error initializing the thread pool: %s(%d)", ErrorText(error), error);
      GiveUp(pool);
      return error;
    }
    g_pool = pool;
  }
  auto* high = new HandlePool(/*highPriority=*/true);
  if (const int error = high->init({.threads = g_pool_settings.highPriorityThreads,
                                    .maxQueueSize = 0,
                                    .batchSize = g_pool_settings.batchSize});
      error != 0) {
    VORN_ERROR(Client, "Error initializing the high Pri thread pool: %s(%d)", ErrorText(error),
               error);
    GiveUp(high);
    return error;
  }
  g_high_pri_pool = high;
  return 0;
}

int CappedCount() { return std::min(g_wanted_file_queues, VornThreadPool::kMaxFileQueues); }

void TraceCount(Starter starter) {
  const bool capped = g_wanted_file_queues > CappedCount();
  if (starter == Starter::kHost) {
    if (capped) {
      VORN_ERROR(Client, "Capping the Client YFS Work Threads to %d\n", CappedCount());
    }
    return;
  }
  if (capped) {
    VORN_ERROR(Client, "Capping the Db Async Work Threads to %d\n", CappedCount());
  }
  VORN_INFO(Client, "Setting count of DBAsyncWorkThreads as %d", CappedCount());
}

// A repeated call starts only the threads that could not be created before.
int StartWorkThreads(Starter starter) {
  const std::lock_guard lock(g_mutex);
  if (g_file_queues == 0) {
    TraceCount(starter);
    g_file_queues = CappedCount();
  }
  static_assert(kCldbMasterQueue + kCldbQueues == kFirstFileQueue);
  return CreateAsyncThreads(kCldbMasterQueue, kCldbQueues + g_file_queues, nullptr);
}

}  // namespace

void VornThreadPool::SetFileQueueCount(int count) {
  const std::lock_guard lock(g_mutex);
  if (g_file_queues == 0) {
    g_wanted_file_queues = std::max(count, 1);
  }
}

int VornThreadPool::FileQueueCount() {
  const std::lock_guard lock(g_mutex);
  return CappedCount();
}

void VornThreadPool::SetPoolSettings(const PoolSettings& settings) {
  const std::lock_guard lock(g_mutex);
  if (g_high_pri_pool.load() == nullptr) g_pool_settings = settings;
}

VornThreadPool::PoolSettings VornThreadPool::GetPoolSettings() {
  const std::lock_guard lock(g_mutex);
  return g_pool_settings;
}

int VornThreadPool::Init() {
  if (g_high_pri_pool.load() == nullptr) {
    const std::lock_guard lock(g_mutex);
    if (const int error = StartPools(); error != 0) return error;
  }
  return StartWorkThreads(Starter::kLibrary);
}

bool VornThreadPool::EnqueueHandle(ClientAsyncHandle* handle, bool noWait) {
  return g_pool.load()->enqueueHandle(handle, noWait);
}

void VornThreadPool::EnqueueHandleForced(ClientAsyncHandle* handle) {
  g_pool.load()->enqueueForced(handle);
}

void VornThreadPool::EnqueueHighPriHandle(ClientAsyncHandle* handle) {
  if (t_high_pri_batch.open) {
    t_high_pri_batch.held.push_back(handle);
    return;
  }
  g_high_pri_pool.load()->enqueueHandle(handle, /*noWait=*/false);
}

VornThreadPool::HighPriBatch::HighPriBatch()
    : outermost_(!std::exchange(t_high_pri_batch.open, true)) {}

VornThreadPool::HighPriBatch::~HighPriBatch() {
  if (!outermost_) return;
  t_high_pri_batch.open = false;
  // A batch that held nothing asks nothing of the pool, which a process that makes no C door
  // handles never starts.
  if (t_high_pri_batch.held.empty()) return;
  // The pool's queue has no bound, so this never waits.
  g_high_pri_pool.load()->enqueueForced(t_high_pri_batch.held);
  t_high_pri_batch.held.clear();
}

HandlePool* VornThreadPool::GetInstance() { return g_pool.load(); }

HandlePool* VornThreadPool::GetHighPriInstance() { return g_high_pri_pool.load(); }

int VornThreadPool::InitForClient() { return StartWorkThreads(Starter::kHost); }

CpuQid VornThreadPool::QueueOfFile(uint32_t cid, uint32_t cinum) {
  if (g_file_queues == 0) {
    Init();
  }
  // Pools that could not start leave the count unset; the file takes the queue it will have once
  // they do, and an operation there is refused while nothing serves it.
  const int queues = g_file_queues != 0 ? g_file_queues.load() : FileQueueCount();
  return static_cast<CpuQid>(kFirstFileQueue + (cid + cinum) % queues);
}

int CreateAsyncThreads(int first_queue, int count, const char* /*name*/) {
  if (first_queue <= kNoQueue || count > kNumQueues - first_queue) {
    return EINVAL;
  }
  for (int i = 0; i < count; ++i) {
    const auto qid = static_cast<CpuQid>(first_queue + i);
    const Status served = IsRpcQueue(qid) ? Status(EINVAL) : GlobalDispatch::EnsureServed(qid);
    if (!served.ok()) {
      return served.code();
    }
  }
  return 0;
}

}  // namespace vorn::fs
