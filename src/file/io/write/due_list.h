#pragma once

#include <cstdint>
#include <map>

#include "dispatch/mutex.h"
#include "dispatch/unique_function.h"

namespace vorn::fs {

// Tasks that each wait for the same time, so that the oldest is always the next one due. Any thread
// or fiber. Tasks are run and destroyed outside the list's lock.
class DueList {
 public:
  using Ticket = uint64_t;

  Ticket Append(int64_t due_sec, Task task);

  // Does nothing for a task that has been taken to run.
  void Remove(Ticket ticket);

  // Runs the tasks that are due at `now_sec` or earlier.
  void RunDue(int64_t now_sec);

 private:
  struct Entry {
    int64_t due_sec;
    Task task;
  };

  Task TakeDue(int64_t now_sec);

  Mutex mutex_;
  std::map<Ticket, Entry> entries_;  // Guarded by mutex_, as is the next.
  Ticket last_ticket_ = 0;
};

}  // namespace vorn::fs
