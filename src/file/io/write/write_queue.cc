/*
 * Runs write jobs and scheduled functions on background threads. Enq appends an entry under mutex_
 * and wakes a flusher, which takes the oldest one and runs it outside the lock, so jobs are taken
 * in order but may finish out of order. A full queue refuses nothing: fullness is only reported,
 * and a producer slows itself down by calling Wait.
 */
#include "file/io/write/write_queue.h"

#include <algorithm>
#include <utility>

#include "base/trace.h"
#include "client/client_stats.h"
#include "client/process_settings.h"
#include "dispatch/thread.h"

namespace vorn::fs {
namespace {

void LogFailure(Status result) {
  if (!result.ok()) VORN_ERROR(Client, "WriteBuf null/err. %d", result.code());
}

}  // namespace

Status AsyncReqBuffer::FlushWrite() {
  const ScopedIdentity as_scheduler(identity_);
  // The exchange makes the function a temporary that dies with this statement, so what it captured
  // is gone before a waiter wakes.
  std::exchange(function_, nullptr)();
  done_.Set();
  return Status::Ok();
}

WriteQueue& WriteQueue::Get() {
  static WriteQueue& queue = *new WriteQueue;
  queue.Init(Settings().writer_threads);
  return queue;
}

void WriteQueue::Init(int threads) {
  std::call_once(started_, [this, count = std::min(threads, kMaxFlushers)] {
    VORN_DEBUG(Client, "Initializing %d number of writer/flusher threads", count);
    for (int i = 0; i < count; ++i) {
      // The others do the work of a thread that cannot be had.
      if (StartThread("vorn-flusher", [this] { Flusher(); }).ok()) ++threads_;
    }
  });
}

bool WriteQueue::Enq(std::shared_ptr<WriteBuffer> job, Completion done) {
  if (done && job->StartsWithoutWaiting()) {
    Run({std::move(job), std::move(done)});
    return IsFull();
  }
  // Counted before the push, so that the decrement in Take cannot come first.
  ++clientStats.queuedWriteJobs;
  MutexLock lock(mutex_);
  jobs_.push_back({std::move(job), std::move(done)});
  const bool full = jobs_.size() > kMaxJobs;
  lock.unlock();

  has_work_.NotifyOne();
  return full;
}

std::shared_ptr<const AsyncReqBuffer> WriteQueue::ScheduleAsyncRequest(Task function) {
  const auto job = std::make_shared<AsyncReqBuffer>(std::move(function));
  Enq(job);
  return job;
}

bool WriteQueue::IsFull() const {
  const MutexLock lock(mutex_);
  return jobs_.size() > kMaxJobs;
}

void WriteQueue::Wait() {
  MutexLock lock(mutex_);
  has_space_.Wait(lock, [this] { return jobs_.size() <= kMaxJobs; });
}

void WriteQueue::Flusher() {
  while (true) Run(Take());
}

WriteQueue::Entry WriteQueue::Take() {
  MutexLock lock(mutex_);
  has_work_.Wait(lock, [this] { return !jobs_.empty(); });
  Entry entry = std::move(jobs_.front());
  jobs_.pop_front();
  // Only the step from 1001 jobs to 1000 ends fullness, so other removals need not wake the
  // waiters.
  if (jobs_.size() == kMaxJobs) has_space_.NotifyAll();
  --clientStats.queuedWriteJobs;
  return entry;
}

void WriteQueue::Run(Entry entry) {
  if (!entry.done) return LogFailure(entry.job->FlushWrite());

  // The callback holds its own reference to the job, since the entry may be gone before the result
  // comes.
  entry.job->FlushWriteAsync([job = entry.job, done = std::move(entry.done)](Status result) {
    LogFailure(result);
    done(result);
  });
}

}  // namespace vorn::fs
