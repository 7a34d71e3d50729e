#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "base/status.h"
#include "dispatch/condition.h"
#include "dispatch/engine.h"
#include "dispatch/event.h"
#include "dispatch/mutex.h"
#include "dispatch/unique_function.h"
#include "security/identity.h"

namespace vorn::fs {

// A job for a flusher thread. It brings along the identity that it wants to act as.
class WriteBuffer {
 public:
  virtual ~WriteBuffer() = default;

  // May wait. A failure is logged, and the job is not run again.
  virtual Status FlushWrite() = 0;

  // Runs instead for a job that was queued with a completion, and may return before it is done.
  virtual void FlushWriteAsync(Completion done) { done(FlushWrite()); }

  // Whether FlushWriteAsync of this job, now, only hands the work to a served dispatch queue and
  // returns: neither waits nor completes in place, so that it may run on the thread that queues
  // the job, under that thread's locks, and spare a flusher thread's wake-up.
  virtual bool StartsWithoutWaiting() const { return false; }
};

// A job that calls a function, as the identity that scheduled it.
class AsyncReqBuffer : public WriteBuffer {
 public:
  explicit AsyncReqBuffer(Task function) : function_(std::move(function)) {}

  Status FlushWrite() override;
  void WaitOnCompletion() const { done_.Wait(); }

 private:
  Task function_;
  const Identity identity_ = Identity::Current();
  Event done_;
};

// Jobs in the order they came, and the flusher threads that run them, several at a time. Any thread
// or fiber; only Wait waits. The threads never end, so a queue that has some is never destroyed.
class WriteQueue {
 public:
  static constexpr int kMaxFlushers = 128;
  static constexpr size_t kMaxJobs = 1000;

  // The process's queue, started by the settings. Requires that a client has been made.
  static WriteQueue& Get();

  // Starts the flushers. Only the first call does anything.
  void Init(int threads);

  // Never refuses a job, but returns whether the queue is now full, in which case the producer
  // should Wait when it can. The queue lets go of the job once that, and `done`, have run. A job
  // with a completion that starts without waiting starts at once, on the caller's thread.
  bool Enq(std::shared_ptr<WriteBuffer> job, Completion done = nullptr);

  // The caller may wait for the result or just drop it.
  std::shared_ptr<const AsyncReqBuffer> ScheduleAsyncRequest(Task function);

  // More than kMaxJobs jobs have yet to begin.
  bool IsFull() const;

  // Returns once the queue is not full.
  void Wait();

  // The flusher threads that run.
  int threads() const { return threads_.load(); }

 private:
  struct Entry {
    std::shared_ptr<WriteBuffer> job;
    Completion done;
  };

  [[noreturn]] void Flusher();
  static void Run(Entry entry);
  Entry Take();

  std::once_flag started_;
  std::atomic<int> threads_ = 0;

  mutable Mutex mutex_;
  std::deque<Entry> jobs_;  // Guarded by mutex_.
  Condition has_work_;
  Condition has_space_;
};

}  // namespace vorn::fs
