#pragma once

#include <atomic>
#include <cstddef>

#include "base/status.h"
#include "dispatch/cpu_qid.h"
#include "dispatch/fiber_stack.h"
#include "dispatch/task_context.h"
#include "dispatch/unique_function.h"
#include "dispatch/wait_list.h"

namespace boost::context::detail {
struct transfer_t;
}

namespace vorn::fs {

// A stack of its own for one piece of work, on the thread of one dispatch queue. Control passes
// only between that thread's own stack and a fiber, never from fiber to fiber. Other layers use
// engine.h.
class Fiber {
 public:
  // The fiber whose stack the caller is on, or null.
  static Fiber* Current();

  // From the own stack of a queue's thread: runs `body` under `context` until it first parks.
  // When it has ended, `on_end` runs on the thread's stack and may destroy the fiber. After a
  // failure neither has run.
  Status Start(TaskContext* context, Task body, Task on_end);

  // From the same place: continues the parked fiber.
  void Resume();

  // On the fiber: returns to the queue until the next Resume.
  void Park();

  CpuQid queue() const { return queue_; }

  // Any thread. Line 0 means that none was noted.
  Where last_wait() const { return last_wait_.load(std::memory_order_relaxed); }
  void NoteWait(Where where) { last_wait_.store(where, std::memory_order_relaxed); }

 private:
  // One side of a switch: where it goes on, and what the sanitizers know it by.
  struct Side {
    void* registers = nullptr;
    const void* stack = nullptr;
    size_t stack_size = 0;
    void* tsan_fiber = nullptr;
  };

  static void Main(boost::context::detail::transfer_t from_thread);
  static void SwitchTo(Side* other, bool for_good);
  static void Arrive(Side* from, void* registers, void* fake_stack);
  void End();

  CpuQid queue_ = kNoQueue;
  TaskContext* context_ = nullptr;
  Task body_;
  Task on_end_;
  FiberStack stack_;
  Side fiber_side_;
  Side thread_side_;
  bool ended_ = false;
  std::atomic<Where> last_wait_{Where()};
};

}  // namespace vorn::fs
