#include "dispatch/vorn_thread_pool.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/trace.h"
#include "dispatch/global_dispatch.h"

namespace vorn::fs {
namespace {

constexpr int kCldbQueues = 2;

enum class Starter { kLibrary, kHost };

std::mutex g_mutex;
int g_wanted_file_queues = VornThreadPool::kDefaultFileQueues;  // Guarded by g_mutex.
std::atomic<int> g_file_queues{0};  // Written once, under g_mutex, at the start.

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

int VornThreadPool::Init() { return StartWorkThreads(Starter::kLibrary); }

int VornThreadPool::InitForClient() { return StartWorkThreads(Starter::kHost); }

CpuQid VornThreadPool::QueueOfFile(uint32_t cid, uint32_t cinum) {
  if (g_file_queues == 0) {
    Init();
  }
  return static_cast<CpuQid>(kFirstFileQueue + (cid + cinum) % g_file_queues);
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
