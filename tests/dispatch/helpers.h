#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "dispatch/engine.h"
#include "dispatch/event.h"
#include "dispatch/global_dispatch.h"
#include "dispatch/task_context.h"
#include "dispatch/wait_group.h"
#include "support/test_clock.h"

namespace vorn::fs {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::test::Eventually;
using ::vorn::test::TestClock;

inline constexpr CpuQid kQueueA = 6;
inline constexpr CpuQid kQueueB = 7;

// What happened, in order, on any number of threads.
class Journal {
 public:
  void Add(int entry) {
    const std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  }

  std::vector<int> entries() const {
    const std::lock_guard lock(mutex_);
    return entries_;
  }

  bool Reaches(size_t count) const {
    return Eventually([&] { return entries().size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> entries_;
};

// Runs `body` as an operation that `group` waits for.
inline void Spawn(WaitGroup& group, const OperationOptions& options, std::function<void()> body) {
  group.Add();
  auto run = [body = std::move(body)] {
    body();
    return Status::Ok();
  };
  StartOperation(options, std::move(run), [&group](Status status) {
    EXPECT_EQ(status.code(), 0);
    group.Done();
  });
}

// Returns when `queue` has run what was posted, the timers that are due, and what those posted.
inline void Drain(CpuQid queue) {
  for (int round = 0; round < 3; ++round) {
    Event reached;
    GlobalDispatch::ExecuteAt(queue, [&] { reached.Set(); });
    reached.Wait();
  }
}

inline void SetUser(int user) { CurrentTaskContext().identity = std::make_shared<int>(user); }

// 0 for nobody.
inline int CurrentUser() {
  const void* user = CurrentTaskContext().identity.get();
  return user != nullptr ? *static_cast<const int*>(user) : 0;
}

}  // namespace vorn::fs
