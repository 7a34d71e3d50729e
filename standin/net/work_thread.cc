/*
 * Queues actions under a mutex for one thread, which runs each with the mutex released, so actions
 * may post more.
 */
#include "standin/net/work_thread.h"

namespace vorn::standin {

WorkThread::~WorkThread() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  changed_.notify_one();
  lock.unlock();
  thread_.reset();
}

void WorkThread::Post(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  actions_.push_back(std::move(action));
  if (!thread_) thread_.emplace(name_, [this] { Run(); });
  changed_.notify_one();
}

void WorkThread::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !actions_.empty(); });
    // Tests the queue, not `stopping_`, so a stop takes effect only when nothing is left.
    if (actions_.empty()) return;
    std::function<void()> action = std::move(actions_.front());
    actions_.pop_front();
    lock.unlock();
    action();
    lock.lock();
  }
}

}  // namespace vorn::standin
