#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/status.h"
#include "dispatch/cpu_qid.h"
#include "dispatch/unique_function.h"

namespace vorn::fs {

// Names an armed timer of one queue.
struct TimerId {
  MonoTime due;
  uint64_t serial = 0;

  auto operator<=>(const TimerId&) const = default;
};

// The process's dispatch queues. Exactly one thread serves a queue and runs its tasks one after
// another, in the order they were posted, so state that belongs to a queue needs no lock. A task
// runs on the thread's own stack and should not wait; what must wait is an operation (engine.h).
// Queues have no shutdown.
//
// Queue numbers name the queues of the caller's dispatch set: set 0 for every thread that serves
// none.
class GlobalDispatch {
 public:
  using Site = std::source_location;

  // The most tasks that one pass runs.
  static constexpr int kPassLimit = 31;

  // ---- Any thread. Posting never waits, and allocates nothing for a small task. ----

  // The queue that the calling thread serves, or kNoQueue.
  static CpuQid MyCpuQid();
  static uint32_t MyDispatchSet();

  // Where work begun by the caller completes: its own queue, or a work queue if it serves none.
  static CpuQid HomeQueue();

  // Posts to `qid`. An RPC queue keeps the task until its thread runs; any other gets a thread now
  // if it has none.
  static void ExecuteAt(CpuQid qid, Task task, Site site = Site::current());

  // Posts to `qid` of another dispatch set.
  static void ExecuteAt(uint32_t set, CpuQid qid, Task task, Site site = Site::current());

  // Posts to HomeQueue().
  static void Execute(Task task, Site site = Site::current());

  // Stores HomeQueue() in `origin`, for the task to send its answer to, and posts.
  static void SaveCpuQidAndExecuteAt(CpuQid qid, CpuQid* origin, Task task,
                                     Site site = Site::current());

  // Posts several tasks with nothing in between and one wake-up.
  static void ExecuteBatch(CpuQid qid, std::vector<Task> tasks, Site site = Site::current());

  // Runs `task` on `qid` once `delay`, counted from this call, has passed.
  static void ExecuteAfter(CpuQid qid, Duration delay, Task task, Site site = Site::current());

  // Gives `qid`, which is no RPC queue, a thread that only serves it, unless it has one.
  static Status StartQueueThread(CpuQid qid, std::string_view name);

  // The same under a standard name. An RPC queue is left to its event loop.
  static Status EnsureServed(CpuQid qid);

  // Where the last eight tasks that `qid` ran were posted, oldest first.
  static std::vector<Site> GetDispatchHistory(CpuQid qid);

  // ---- A queue's own thread, or a fiber on it. ----

  // Arms a one-shot timer. Timers that are due together run in the order they were armed, and none
  // runs in the pass that armed it.
  static TimerId AddTimed(Duration delay, Task task, Site site = Site::current());
  static TimerId AddTimedAt(MonoTime due, Task task, Site site = Site::current());

  // Arms each timer of the list with its own delay, counted from now; those due together run in
  // the order of the list.
  struct TimedTask {
    Duration delay;
    Task task;
  };
  static std::vector<TimerId> AddThreadListWithCurTime(std::vector<TimedTask> list,
                                                       Site site = Site::current());

  // Does nothing if the timer has run.
  static void CancelTimed(TimerId timer);

  // ---- For a thread that serves a queue from an event loop of its own: ----
  //
  //   VORN_TRY(GlobalDispatch::SetMyCpuQid(qid, [fd] { eventfd_write(fd, 1); }));
  //   for (;;) {
  //     const int count = epoll_wait(poller, events, size, GlobalDispatch::PrepareToSleep());
  //     GlobalDispatch::MarkInDispatch();
  //     ... handle the events, drain fd ...
  //     GlobalDispatch::Dispatch();
  //   }

  // Makes the calling thread the server of `qid` of `set` for good; EBUSY if the queue has one.
  // `poke` is called from other threads and must end the current sleep, or the next if none has
  // begun.
  static Status SetMyCpuQid(CpuQid qid, Task poke, uint32_t set = 0);

  // Announces a sleep and returns how many milliseconds it may last: 0 when work is waiting, -1 for
  // no limit. The first post after this, or a jump of the clock, pokes the thread.
  static int PrepareToSleep();

  // Says that the thread is awake, which spares posters the poke.
  static void MarkInDispatch();

  // Makes one pass; true if it ran anything.
  static bool Dispatch();

  // The time left to the queue's first timer, at least 1 ms; nothing if there is no timer.
  static std::optional<Millis> TimeTillFirstEvent();
};

}  // namespace vorn::fs
