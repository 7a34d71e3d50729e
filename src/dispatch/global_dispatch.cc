/*
 * Routes tasks and timers to dispatch queues and starts threads to serve them. A post puts its
 * task into the queue, then EnsureServed starts a thread if nobody has claimed that queue. The
 * thread binds itself through CpuQKey, which later calls read to find its set and queue, and
 * AsyncWork alternates between passes and sleep. A caller's own thread can serve a queue instead:
 * it claims one with SetMyCpuQid and then drives it through Dispatch and PrepareToSleep.
 */
#include "dispatch/global_dispatch.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/cpu_q_key.h"
#include "base/trace.h"
#include "dispatch/dispatch_queue.h"
#include "dispatch/event.h"
#include "dispatch/fork_guard.h"
#include "dispatch/thread.h"
#include "dispatch/thread_id_db.h"

namespace vorn::fs {
namespace {

constexpr int kNoTimeLimit = -1;

using QueueSet = std::array<DispatchQueue, kNumQueues>;

// A set's queues are made when it is first named.
DispatchQueue& Queue(uint32_t set, CpuQid qid) {
  static auto* sets = new std::array<std::atomic<QueueSet*>, kNumDispatchSets>{};
  // A thread that serves no queue fails this check when it calls MyQueue, so timers can be used
  // only on a serving thread.
  VORN_CHECK(set < kNumDispatchSets && qid != kNoQueue && qid < kNumQueues);
  std::atomic<QueueSet*>& slot = (*sets)[set];
  QueueSet* queues = slot.load(std::memory_order_acquire);
  if (queues == nullptr) {
    auto made = std::make_unique<QueueSet>();
    // If two threads race, the loser's exchange fails and loads the winner's set into queues, and
    // `made` frees the spare one.
    if (slot.compare_exchange_strong(queues, made.get(), std::memory_order_acq_rel)) {
      queues = made.release();
    }
  }
  return (*queues)[qid];
}

DispatchQueue& Queue(CpuQid qid) { return Queue(CpuQKey.slot, qid); }
DispatchQueue& MyQueue() { return Queue(CpuQKey.queue); }

void BindThread(uint32_t set, CpuQid qid, Task poke) {
  // Comes first, because Queue(qid) below takes the set from CpuQKey.
  CpuQKey = {set, qid};
  Queue(qid).Attach(std::move(poke));
  if (set == 0) {
    RecordQueueThread(qid);
  }
}

// The body of every thread that serves a queue, except those of the RPC instances.
void AsyncWork(uint32_t set, CpuQid qid) {
  Event poked;
  BindThread(set, qid, [&poked] { poked.Set(); });
  for (;;) {
    while (GlobalDispatch::Dispatch()) {
    }
    // Must precede PrepareToSleep. Once the sleep is announced a post may poke at any moment, and
    // a later Reset would wipe that out.
    poked.Reset();
    const int limit_ms = GlobalDispatch::PrepareToSleep();
    poked.WaitUntil(limit_ms == kNoTimeLimit ? kNever : Clock::After(Millis(limit_ms)));
  }
}

Status StartServer(uint32_t set, CpuQid qid, std::string_view name) {
  VORN_CHECK(!IsRpcQueue(qid));
  if (!Queue(set, qid).Claim()) {
    return Status::Ok();
  }
  const Status started = StartThread(name, [set, qid] { AsyncWork(set, qid); });
  if (!started.ok()) {
    // Without this the queue would count as served, and no later call would start a thread for it.
    Queue(set, qid).Unclaim();
    VORN_ERROR(Client, "Cannot start the thread of dispatch queue %d, error %d", qid,
               started.code());
  }
  return started;
}

Status EnsureServed(uint32_t set, CpuQid qid) {
  VORN_TRY(CheckNotForkedChild());
  // An RPC queue passes even when unclaimed, since StartServer must not be called for one.
  if (IsRpcQueue(qid) || Queue(set, qid).claimed()) {
    return Status::Ok();
  }
  return StartServer(set, qid, "AsyncWork" + std::to_string(qid));
}

// If no thread can be had now, the tasks stay queued and the next post tries again.
void Post(uint32_t set, CpuQid qid, std::span<Task> tasks, GlobalDispatch::Site site) {
  Queue(set, qid).Post(tasks, site);
  EnsureServed(set, qid).IgnoreError();
}

void Post(CpuQid qid, std::span<Task> tasks, GlobalDispatch::Site site) {
  Post(CpuQKey.slot, qid, tasks, site);
}

}  // namespace

CpuQid GlobalDispatch::MyCpuQid() { return CpuQKey.queue; }

uint32_t GlobalDispatch::MyDispatchSet() { return CpuQKey.slot; }

CpuQid GlobalDispatch::HomeQueue() {
  // The fallback keeps kNoQueue, which Queue rejects, from being used as a target.
  return CpuQKey.queue != kNoQueue ? CpuQKey.queue : kFirstFileQueue;
}

void GlobalDispatch::ExecuteAt(CpuQid qid, Task task, Site site) { Post(qid, {&task, 1}, site); }

void GlobalDispatch::ExecuteAt(uint32_t set, CpuQid qid, Task task, Site site) {
  Post(set, qid, {&task, 1}, site);
}

void GlobalDispatch::Execute(Task task, Site site) {
  ExecuteAt(HomeQueue(), std::move(task), site);
}

void GlobalDispatch::SaveCpuQidAndExecuteAt(CpuQid qid, CpuQid* origin, Task task, Site site) {
  *origin = HomeQueue();
  ExecuteAt(qid, std::move(task), site);
}

void GlobalDispatch::ExecuteBatch(CpuQid qid, std::vector<Task> tasks, Site site) {
  Post(qid, tasks, site);
}

void GlobalDispatch::ExecuteAfter(CpuQid qid, Duration delay, Task task, Site site) {
  // Timers belong to the serving thread, so the task travels there before it is armed. The due
  // time is fixed now: of a 50 ms delay, 20 ms spent in the queue leave 30 ms on the timer.
  auto arm = [due = Clock::After(delay), task = std::move(task), site]() mutable {
    AddTimedAt(due, std::move(task), site);
  };
  ExecuteAt(qid, std::move(arm), site);
}

Status GlobalDispatch::StartQueueThread(CpuQid qid, std::string_view name) {
  return StartServer(CpuQKey.slot, qid, name);
}

Status GlobalDispatch::EnsureServed(CpuQid qid) {
  return vorn::fs::EnsureServed(CpuQKey.slot, qid);
}

std::vector<GlobalDispatch::Site> GlobalDispatch::GetDispatchHistory(CpuQid qid) {
  return Queue(qid).History();
}

TimerId GlobalDispatch::AddTimed(Duration delay, Task task, Site site) {
  return AddTimedAt(Clock::After(delay), std::move(task), site);
}

TimerId GlobalDispatch::AddTimedAt(MonoTime due, Task task, Site site) {
  return MyQueue().AddTimer(due, std::move(task), site);
}

std::vector<TimerId> GlobalDispatch::AddThreadListWithCurTime(std::vector<TimedTask> list,
                                                              Site site) {
  // Read once for the whole list, so equal delays give equal due times.
  const MonoTime now = Clock::Now();
  std::vector<TimerId> timers;
  for (TimedTask& timed : list) {
    timers.push_back(AddTimedAt(now + timed.delay, std::move(timed.task), site));
  }
  return timers;
}

void GlobalDispatch::CancelTimed(TimerId timer) { MyQueue().CancelTimer(timer); }

Status GlobalDispatch::SetMyCpuQid(CpuQid qid, Task poke, uint32_t set) {
  if (qid == kNoQueue || qid >= kNumQueues || set >= kNumDispatchSets) {
    return Status(EINVAL);
  }
  // The claim is tried last, so a thread that already has a queue is refused without claiming
  // another.
  if (CpuQKey.queue != kNoQueue || !Queue(set, qid).Claim()) {
    return Status(EBUSY);
  }
  BindThread(set, qid, std::move(poke));
  return Status::Ok();
}

// The clock is read after the announcement, so a jump is either seen here or pokes.
int GlobalDispatch::PrepareToSleep() {
  if (!MyQueue().AnnounceSleep()) {
    return 0;
  }
  const std::optional<Duration> left = MyQueue().TimeToFirstTimer();
  if (!left) {
    return kNoTimeLimit;
  }
  // Rounds up: a timer 0.4 ms away gives 1, where 0 would make the server spin until it is due.
  // The cap keeps a distant timer within an int.
  return static_cast<int>(std::min<int64_t>(std::chrono::ceil<Millis>(*left).count(), INT_MAX));
}

void GlobalDispatch::MarkInDispatch() { MyQueue().AnnounceAwake(); }

bool GlobalDispatch::Dispatch() { return MyQueue().RunPass(); }

std::optional<Millis> GlobalDispatch::TimeTillFirstEvent() {
  const std::optional<Duration> left = MyQueue().TimeToFirstTimer();
  if (!left) {
    return std::nullopt;
  }
  // At least 1 even for a timer that is already due, unlike PrepareToSleep, which gives 0 then.
  return std::max(std::chrono::ceil<Millis>(*left), Millis(1));
}

}  // namespace vorn::fs
