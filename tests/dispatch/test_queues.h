#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "dispatch/engine.h"
#include "dispatch/event.h"
#include "dispatch/global_dispatch.h"
#include "dispatch/wait_group.h"

// The queues that the dispatch tests post to, and how they start work there and wait for it.
namespace vorn::fs {

inline constexpr CpuQid kQueueA = 6;
inline constexpr CpuQid kQueueB = 7;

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

}  // namespace vorn::fs
