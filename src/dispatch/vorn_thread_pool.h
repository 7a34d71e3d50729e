#pragma once

#include <cstdint>

#include "dispatch/cpu_qid.h"
#include "dispatch/handle_pool.h"
#include "vorn/export.h"

namespace vorn::fs {

// The threads of the work queues: two for CLDB requests and, by default, six for work on files;
// and the two handle pools of the table C interface: the normal pool, whose queue is bounded, and
// the high-priority pool for completions, whose queue is not. They start once, at the first call
// that needs them, and run for the life of the process.
class VornThreadPool {
 public:
  struct PoolSettings {
    unsigned threads = 10;
    unsigned highPriorityThreads = 2;
    unsigned maxQueueSize = 10000;  // 0: unbounded.
    unsigned batchSize = 128;
  };

  // The settings of the pools; no effect once they have started.
  static void SetPoolSettings(const PoolSettings& settings);
  static PoolSettings GetPoolSettings();

  static constexpr int kDefaultFileQueues = 6;
  static constexpr int kMaxFileQueues = 16;

  // Sets the number of file queues (`g_numDBAsyncWorkThreads`), at least 1. It has no effect once
  // the threads have started, since a file must stay on its queue.
  static void SetFileQueueCount(int count);
  static int FileQueueCount();

  // The same start, for the library and for a host process. They return 0 or the error of a thread
  // that could not be created. Init starts the two pools first; a pool that fails is traced, and
  // the next Init tries the whole start again.
  static int Init();
  VORN_EXPORT static int InitForClient();

  // The normal pool: false only when `noWait` and its queue is full. Both need a started Init.
  static bool EnqueueHandle(ClientAsyncHandle* handle, bool noWait);
  // The normal pool past its bound.
  static void EnqueueHandleForced(ClientAsyncHandle* handle);
  // The high-priority pool; never waits.
  static void EnqueueHighPriHandle(ClientAsyncHandle* handle);

  // While one lives on a thread, the handles that the thread puts on the high-priority pool are
  // held in it, and go to the pool together, in order and under one hold of its lock, when it
  // ends: the completions of a flush's rows then cost the pool's lock and a worker's wake-up once
  // rather than once a row. Each handle still runs once, on a worker of that pool. Nested, the
  // outermost one holds them. Only for work that never waits for what it puts on the pool.
  class HighPriBatch {
   public:
    HighPriBatch();
    ~HighPriBatch();
    HighPriBatch(const HighPriBatch&) = delete;
    HighPriBatch& operator=(const HighPriBatch&) = delete;

   private:
    const bool outermost_;
  };
  // Null until Init has started them.
  static HandlePool* GetInstance();
  static HandlePool* GetHighPriInstance();

  // The queue of all work on one file.
  static CpuQid QueueOfFile(uint32_t cid, uint32_t cinum);
};

// Gives a thread to each of `count` queues from `first_queue` on that has none. `name` is unused.
// Returns 0, EINVAL if one of them does not exist or is an RPC queue, or a thread's error.
VORN_EXPORT int CreateAsyncThreads(int first_queue, int count, const char* name);

}  // namespace vorn::fs
