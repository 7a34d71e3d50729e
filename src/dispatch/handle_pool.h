#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

namespace vorn::fs {

// A unit of work that a handle pool runs. What becomes of the handle after doWork (queued again,
// called back, deleted) is the handle's own business.
//
// Handles that do the same kind of work may run as one: a run of consecutive handles of a
// worker's take that each join the run's first one is given, in order, to the first one's
// doWorkTogether, which does for each what its doWork would, in the same order.
class ClientAsyncHandle {
 public:
  virtual ~ClientAsyncHandle() = default;
  virtual void doWork() = 0;

  // Whether this handle, queued after `first`, may run together with it. Asked before either runs.
  virtual bool joins(const ClientAsyncHandle& /*first*/) const { return false; }
  // The work of `run`, whose first handle is this one and whose others join it.
  virtual void doWorkTogether(std::span<ClientAsyncHandle* const> run) {
    for (ClientAsyncHandle* handle : run) handle->doWork();
  }
  // A worker of the normal pool takes the handle: called in the order the handles were queued,
  // under the pool's lock, so it must neither wait nor use the pool.
  virtual void taken() {}
};

// Worker threads that run handles from one first-in first-out queue, each taking a batch at a time.
// A bound of 0 leaves the queue unbounded. Pools live for the rest of the process.
//
// A worker of the normal pool that has just run an operation's call-back watches the queue for a
// short while before it sleeps, and one so watching takes the next handle without being woken: a
// caller that sends its next operation once the call-back of the last one has told it so then
// costs no thread wake-up. At most one worker watches.
class HandlePool {
 public:
  struct Settings {
    unsigned threads = 0;
    unsigned maxQueueSize = 0;  // 0: unbounded.
    unsigned batchSize = 1;
    // How long a worker of the normal pool watches the queue after a call-back, and for the
    // wake-up of each of its waits before it blocks, in pauses of the processor: about 50
    // microseconds, the time a caller takes on a busy machine to be woken by the call-back and
    // send again. Counted rather than timed, so that a frozen test clock cannot keep a worker
    // spinning.
    unsigned watchPauses = 2000;
  };

  explicit HandlePool(bool highPriority) : highPriority_(highPriority) {}
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // Starts the workers; 0, or the error of the first thread that could not be created (those
  // started keep running).
  int init(const Settings& settings);
  // The workers that init started. A pool without any may be destroyed.
  unsigned threads() const { return threads_; }

  // Called by a handle's doWork on the worker when it has run its operation's call-back there.
  static void NoteCallBackRan();

  // Appends a handle. On a full queue: false when `noWait`, else waits for room.
  bool enqueueHandle(ClientAsyncHandle* handle, bool noWait);
  // Appends a handle past the bound: for work that must not wait on a queue that only work of its
  // own kind could drain.
  void enqueueForced(ClientAsyncHandle* handle) { enqueueForced({&handle, 1}); }
  // Appends handles past the bound, in order, under one hold of the lock.
  void enqueueForced(std::span<ClientAsyncHandle* const> handles);
  // Waits for room without queueing anything (false when `noWait` and full), then wakes a worker.
  bool enqueueOrWait(bool noWait);

  // A worker's take: up to `max` handles, but no more than its share of what waits (the queued
  // handles over the idle workers, rounded up), so that a burst spreads over the workers. With
  // `watch`, first watches the queue for a while if no other worker does.
  size_t getHandles(ClientAsyncHandle** out, size_t max, bool watch = false);
  // Lets `n` waiting producers try again.
  void handlesServiced(size_t n);

  bool isHighPriorityPool() const { return highPriority_; }
  size_t queued();
  // Whether nothing waits in the queue or in the calling worker's take behind what it runs, and
  // another worker is idle: a worker may then spend a round trip on one operation without holding
  // up the next.
  bool canSpareWorker();
  size_t idleWorkers();
  bool watching() const { return watching_.load(); }
  int error() const { return error_; }

 private:
  void work();
  static void Run(std::span<ClientAsyncHandle* const> handles);
  bool Full() const { return maxQueueSize_ != 0 && queue_.size() >= maxQueueSize_; }
  // Whether to signal an idle worker for what was just queued: only one is woken at a time, and
  // the one that takes next wakes the following one if work is left, so that a stream of handles
  // costs one wake-up per take rather than one per handle. Holds mutex_.
  bool WakeOne();
  // Holds mutex_: after a handle is queued, claims the watching worker, else as WakeOne.
  bool WakeForHandle();
  // Returns when a handle is queued, the watch is claimed or its time is up; never sleeps.
  void Watch();

  const bool highPriority_;
  std::mutex mutex_;
  std::condition_variable workCondition_;
  std::condition_variable spaceCondition_;
  std::deque<ClientAsyncHandle*> queue_;  // Guarded by mutex_.
  size_t idle_ = 0;                       // Workers waiting for handles; guarded by mutex_.
  bool waking_ = false;  // A worker was signalled and nobody has taken since; guarded by mutex_.
  std::atomic<size_t> queuedNow_ = 0;   // queue_.size(), written under mutex_.
  std::atomic<bool> watching_ = false;  // A worker watches and nobody has claimed it.
  unsigned threads_ = 0;                // Started by init; each works on the pool for ever.
  size_t maxQueueSize_ = 0;
  size_t batchSize_ = 1;
  unsigned watchPauses_ = 0;
  int error_ = 0;
};

}  // namespace vorn::fs
