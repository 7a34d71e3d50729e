/*
 * Feeds a locked queue of jobs to worker threads, each looping in Work until Take returns nothing.
 */
#include "dispatch/thread_pool.h"

#include <utility>

namespace vorn::fs {

Status ThreadPool::Start(std::string_view name, int count) {
  for (int i = 0; i < count; ++i) {
    const Status started = workers_.emplace_back().Start(name, [this] { Work(); });
    if (!started.ok()) {
      // Drops the entry that has no thread, so worker_count() counts only started workers.
      workers_.pop_back();
      return started;
    }
  }
  return Status::Ok();
}

void ThreadPool::Shutdown() {
  {
    const MutexLock lock(mutex_);
    stopping_ = true;
  }
  changed_.NotifyAll();
  // Destroying each Thread joins it. The mutex must be free by now, because the workers need it to
  // drain the queue.
  workers_.clear();
}

void ThreadPool::Submit(Task task) {
  // Read on the submitting thread; only the identity is carried over.
  Job job{std::move(task), {.identity = CurrentTaskContext().identity}};
  const MutexLock lock(mutex_);
  jobs_.push_back(std::move(job));
  ++counts_.submitted;
  changed_.NotifyOne();
}

ThreadPool::Counts ThreadPool::counts() const {
  const MutexLock lock(mutex_);
  return counts_;
}

void ThreadPool::Work() {
  while (std::optional<Job> job = Take()) {
    const ScopedTaskContext scope(&job->context);
    if (job->task) {
      job->task();
    }
  }
}

std::optional<ThreadPool::Job> ThreadPool::Take() {
  MutexLock lock(mutex_);
  changed_.Wait(lock, [this] { return !jobs_.empty() || stopping_; });
  // Reached with an empty queue only when stopping, so queued jobs still run first.
  if (jobs_.empty()) {
    return std::nullopt;
  }
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  ++counts_.taken;
  return job;
}

}  // namespace vorn::fs
