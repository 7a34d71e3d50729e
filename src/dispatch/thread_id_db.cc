/*
 * Keeps the serving thread's id for each queue in a private array and mirrors it into a shared
 * table once one is registered. One mutex covers both, so an id recorded before registration is
 * copied then, and a later one is written straight through.
 */
#include "dispatch/thread_id_db.h"

#include <unistd.h>

#include <array>
#include <mutex>

#include "base/check.h"

namespace vorn::fs {
namespace {

std::mutex g_mutex;
ThreadIdTable* shmYfsTidDB = nullptr;           // Guarded by g_mutex.
std::array<int32_t, kNumQueues> g_threadIds{};  // Guarded by g_mutex.

}  // namespace

void ThreadIdDBInit(void* table, int value) {
  VORN_CHECK(table != nullptr);
  const std::lock_guard lock(g_mutex);
  shmYfsTidDB = static_cast<ThreadIdTable*>(table);
  shmYfsTidDB->value = value;
  for (CpuQid qid = 0; qid < kNumQueues; ++qid) {
    shmYfsTidDB->threadIds[qid] = g_threadIds[qid];
  }
}

void ThreadIdDBSetYfsPID(int pid) {
  const std::lock_guard lock(g_mutex);
  VORN_CHECK(shmYfsTidDB);
  shmYfsTidDB->serverPid = pid;
}

void RecordQueueThread(CpuQid qid) {
  const std::lock_guard lock(g_mutex);
  g_threadIds[qid] = gettid();
  if (shmYfsTidDB != nullptr) {
    shmYfsTidDB->threadIds[qid] = g_threadIds[qid];
  }
}

}  // namespace vorn::fs
