#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace vorn::fs {

// A unit of work that a handle pool runs. What becomes of the handle after doWork (queued again,
// called back, deleted) is the handle's own business.
class ClientAsyncHandle {
 public:
  virtual ~ClientAsyncHandle() = default;
  virtual void doWork() = 0;
};

// Worker threads that run handles from one first-in first-out queue, each taking a batch at a time.
// A bound of 0 leaves the queue unbounded. Pools live for the rest of the process.
class HandlePool {
 public:
  struct Settings {
    unsigned threads = 0;
    unsigned maxQueueSize = 0;  // 0: unbounded.
    unsigned batchSize = 1;
  };

  explicit HandlePool(bool highPriority) : highPriority_(highPriority) {}
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // Starts the workers; 0, or the error of the first thread that could not be created (those
  // started keep running).
  int init(const Settings& settings);

  // Appends a handle. On a full queue: false when `noWait`, else waits for room.
  bool enqueueHandle(ClientAsyncHandle* handle, bool noWait);
  // Appends a handle past the bound: for work that must not wait on a queue that only work of its
  // own kind could drain.
  void enqueueForced(ClientAsyncHandle* handle);
  // Waits for room without queueing anything (false when `noWait` and full), then wakes a worker.
  bool enqueueOrWait(bool noWait);

  // A worker's take: up to `max` handles, but no more than its share of what waits (the queued
  // handles over the idle workers, rounded up), so that a burst spreads over the workers.
  size_t getHandles(ClientAsyncHandle** out, size_t max);
  // Lets `n` waiting producers try again.
  void handlesServiced(size_t n);

  bool isHighPriorityPool() const { return highPriority_; }
  size_t queued();
  size_t idleWorkers();
  int error() const { return error_; }

 private:
  void work();
  bool Full() const { return maxQueueSize_ != 0 && queue_.size() >= maxQueueSize_; }

  const bool highPriority_;
  std::mutex mutex_;
  std::condition_variable workCondition_;
  std::condition_variable spaceCondition_;
  std::deque<ClientAsyncHandle*> queue_;  // Guarded by mutex_.
  size_t idle_ = 0;                       // Workers waiting for handles; guarded by mutex_.
  unsigned threads_ = 0;
  size_t maxQueueSize_ = 0;
  size_t batchSize_ = 1;
  int error_ = 0;
};

}  // namespace vorn::fs
