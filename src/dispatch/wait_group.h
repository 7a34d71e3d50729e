#pragma once

#include <cstddef>

#include "dispatch/wait_list.h"

namespace vorn::fs {

// Counts work in flight, so that threads and fibers can wait for all of it to end. It can be used
// again, and destroyed as soon as Wait has returned.
class WaitGroup {
 public:
  explicit WaitGroup(size_t pending = 0) : pending_(pending) {}

  // Any thread; these never wait.
  void Add(size_t count = 1);
  void Done();
  size_t pending() const;

  // Returns once the count has been 0.
  void Wait(Where where = Where::current()) const;

 private:
  size_t pending_;  // Guarded by the lock of waiters_.
  mutable WaitList waiters_;
};

}  // namespace vorn::fs
