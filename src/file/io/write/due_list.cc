/*
 * Keeps tasks in the order of their growing tickets and looks only at the front one, so due times
 * must not decrease from one append to the next, or a due task waits behind a later one.
 */
#include "file/io/write/due_list.h"

#include <utility>

namespace vorn::fs {

DueList::Ticket DueList::Append(int64_t due_sec, Task task) {
  const MutexLock lock(mutex_);
  entries_.emplace_hint(entries_.end(), ++last_ticket_, Entry{due_sec, std::move(task)});
  return last_ticket_;
}

void DueList::Remove(Ticket ticket) {
  MutexLock lock(mutex_);
  // The extracted node outlives the lock, so the task's destructor runs unlocked and may use the
  // list.
  const auto removed = entries_.extract(ticket);
  lock.unlock();
}

void DueList::RunDue(int64_t now_sec) {
  while (const Task task = TakeDue(now_sec)) task();
}

Task DueList::TakeDue(int64_t now_sec) {
  const MutexLock lock(mutex_);
  if (entries_.empty() || entries_.begin()->second.due_sec > now_sec) return nullptr;
  return std::move(entries_.extract(entries_.begin()).mapped().task);
}

}  // namespace vorn::fs
