/*
 * Runs read-ahead jobs on one process-wide thread pool, which the first call of init() or enq()
 * builds with a thread count from the settings.
 */
#include "file/io/read/read_ahead_pool.h"

#include <algorithm>

#include "base/trace.h"
#include "client/process_settings.h"
#include "dispatch/thread_pool.h"

namespace vorn::fs {
namespace {

ThreadPool* StartPool() {
  const int configured = Settings().params.raThreads;
  // Zero or less gives 16 threads, and 200 is cut to 64.
  const int count =
      configured <= 0 ? RARunner::kDefaultThreads : std::min(configured, RARunner::kMaxThreads);

  auto* pool = new ThreadPool;
  const Status started = pool->Start("vorn-readahead", count);
  if (!started.ok()) {
    VORN_ERROR(ReadAhead, "Started %d of %d read-ahead threads, error %s(%d)", pool->worker_count(),
               count, started);
  }
  // A partly started pool is kept, and init() accepts it if it has at least one worker.
  return pool;
}

ThreadPool& Pool() {
  static ThreadPool* const pool = StartPool();
  return *pool;
}

}  // namespace

bool RARunner::init() { return Pool().worker_count() > 0; }

void RARunner::enq(Task job) { Pool().Submit(std::move(job)); }

}  // namespace vorn::fs
