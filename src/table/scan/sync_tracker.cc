/*
 * Asks the server again and again how far a tablet's indexes have replicated, until they reach a
 * put time. EnqueueTabletSyncStateTracker puts a tracker on its client's queue; PeriodicTracker
 * takes off the due ones and hands them to the write queue, where CheckTabletSyncState makes the
 * call and then queues the tracker again, leaves it done or marks it aborted. One process-wide
 * lock guards the queues of all clients, and each tracker has its own lock for its state. Where
 * both are held, the process-wide one is taken first, so code under a tracker's lock must release
 * it before touching a queue.
 */
#include "table/scan/sync_tracker.h"

#include <utility>
#include <vector>

#include "base/error_text.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "file/io/write/write_queue.h"
#include "proto/dbserver.pb.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_indexes.h"
#include "table/core/tablet_locator.h"
#include "table/put/row_objects.h"

namespace vorn::fs {
namespace {

constexpr Duration kTrackerPause = Millis(100);

// What the queues of every client share: the lock, the room and the wake-ups.
struct TrackerQueues {
  Mutex mutex;
  Condition changed;    // A tracker came, left or asks to be aborted.
  // Equals the summed lengths of all clients' queues, so adding or removing a tracker must adjust
  // it under the same hold of the lock.
  unsigned queued = 0;  // Guarded by mutex.
  // Counts the trackers that came and the aborts asked for, guarded by mutex. A periodic thread
  // that was busy when one came sees it here and looks again before it pauses.
  uint64_t arrivals = 0;
};

TrackerQueues& Queues() {
  static TrackerQueues* const queues = new TrackerQueues;  // Never destroyed.
  return *queues;
}

}  // namespace

TabletSyncStateTracker::TabletSyncStateTracker(Table& table, std::string start_key,
                                               std::string end_key, TabletEntry tablet,
                                               int64_t put_time,
                                               ApiCommonIndexSyncStateTracker* owner)
    : pin_(table.inode()),
      table_(table),
      start_(std::move(start_key)),
      end_(std::move(end_key)),
      put_time_(put_time),
      owner_(owner),
      tablet_(std::move(tablet)) {}

Result<std::shared_ptr<TabletSyncStateTracker>> TabletSyncStateTracker::Make(
    Table& table, std::string start_key, std::string end_key, TabletEntry tablet, int64_t put_time,
    ApiCommonIndexSyncStateTracker* owner) {
  // std::make_shared cannot reach the private constructor, hence the plain new.
  std::shared_ptr<TabletSyncStateTracker> tracker(new TabletSyncStateTracker(
      table, std::move(start_key), std::move(end_key), std::move(tablet), put_time, owner));
  VORN_TRY(table.inode().client().credentials().AddCredentials(&tracker->creds_));
  return tracker;
}

// The caller holds mutex_. Without the count, a put time of 0 would pass before any check, since
// repl_time_ starts at 0.
bool TabletSyncStateTracker::DoneLocked() const {
  return num_checks_ > 0 && (server_done_ || repl_time_ >= put_time_);
}

bool TabletSyncStateTracker::IsDone() const {
  const MutexLock lock(mutex_);
  return DoneLocked();
}

bool TabletSyncStateTracker::IsAborted() const {
  const MutexLock lock(mutex_);
  return aborted_;
}

int TabletSyncStateTracker::last_status() const {
  const MutexLock lock(mutex_);
  return last_status_;
}

int64_t TabletSyncStateTracker::repl_time() const {
  const MutexLock lock(mutex_);
  return repl_time_;
}

int TabletSyncStateTracker::num_checks() const {
  const MutexLock lock(mutex_);
  return num_checks_;
}

int64_t TabletSyncStateTracker::EstimatedWaitMs() const {
  const MutexLock lock(mutex_);
  if (server_done_) return 0;
  int64_t behind = put_time_ - repl_time_;
  if (behind < 0) behind = 0;
  // After the first answer interval_us_ is 600000: a tracker 700000 behind reports 300, the pause
  // just scheduled, while one 500 behind reports 500.
  return behind > interval_us_ ? interval_us_ / 2000 : behind;
}

// The caller holds mutex_. The pause uses the interval as it stands and only then doubles it, so
// the pauses run 300, 600, 1200, 2400 and 4800 ms; the next doubling gives 9.6 s, which is cut to
// 5 s and stays there.
void TabletSyncStateTracker::ScheduleLocked() {
  next_check_ = Clock::Now() + Micros(interval_us_);
  const int64_t doubled = 2 * interval_us_;
  interval_us_ = doubled / 1000000 > kMaxWaitSeconds ? int64_t{kMaxWaitSeconds} * 1000000 : doubled;
}

void TabletSyncStateTracker::Touch() {
  const MutexLock lock(mutex_);
  ScheduleLocked();
  ++num_checks_;
  cond_.NotifyAll();
}

bool TabletSyncStateTracker::DueBefore(MonoTime now) const {
  const MutexLock lock(mutex_);
  return next_check_ < now;
}

// Takes mutex_ itself, so the caller must not hold it.
void TabletSyncStateTracker::FinishAborted() {
  const MutexLock lock(mutex_);
  aborted_ = true;
  cond_.NotifyAll();
}

void TabletSyncStateTracker::Abort() {
  MutexLock lock(mutex_);
  if (aborted_ || DoneLocked()) return;
  abort_requested_ = true;
  // PeriodicTracker locks a tracker while it holds the queues' lock; keeping mutex_ while taking
  // that lock here could deadlock with it.
  lock.unlock();
  {
    TrackerQueues& queues = Queues();
    const MutexLock queue_lock(queues.mutex);
    // Makes a pass that is already under way skip its pause, so the request is met soon even if
    // the scan had gone past this tracker.
    ++queues.arrivals;
    queues.changed.NotifyAll();
  }
  lock.lock();
  // The request is met by PeriodicTracker for a queued tracker, by a check before its call to the
  // server or after a failed one, or by Shutdown. A check that succeeds short of the put time
  // queues the tracker again, where PeriodicTracker finds the request.
  cond_.Wait(lock, [this] { return aborted_ || DoneLocked(); });
}

void TabletSyncStateTracker::CheckTabletSyncState() {
  VORN_DEBUG(Client, "CheckTabletSyncState op 0x%x", static_cast<const void*>(this));
  {
    // An abort may come between leaving the queue and running here; the server is then not asked.
    // The lock is not held during the call, so readers and Abort can still get in.
    const MutexLock lock(mutex_);
    if (abort_requested_) {
      aborted_ = true;
      cond_.NotifyAll();
      return;
    }
  }
  TabletBucketReplTimeRequest request;
  tablet_.fid.CopyTo(request.mutable_tabletfid());
  request.set_startkey(start_);
  request.set_endkey(end_);
  *request.mutable_creds() = creds_;
  TabletBucketReplTimeResponse reply;
  TableClient& tables = table_.inode().client().Attached<TableClient>();
  const Status result = tables.indexes().DBCheckTabletSyncStateRPC(table_, request, &reply);

  MutexLock lock(mutex_);
  // Kept for failures too, but only an answered check raises num_checks_ and sets the next time.
  last_status_ = result.code();
  if (result.ok()) {
    repl_time_ = reply.repltime();
    server_done_ = reply.insync();
    ScheduleLocked();
    ++num_checks_;
    cond_.NotifyAll();
    const bool done = DoneLocked();
    const int64_t repl = repl_time_;
    lock.unlock();
    if (done) {
      VORN_DEBUG(Client, "CheckTabletSyncState op 0x%x done ", static_cast<const void*>(this));
      return;
    }
    VORN_DEBUG(Client,
               "CheckTabletSyncState EnqueueTabletSyncStateTracker op maxT %lld, replT %lld, 0x%x",
               static_cast<long long>(put_time_), static_cast<long long>(repl),
               static_cast<const void*>(this));
    // Does not wait for room, which would hold up a write-queue thread; the queue may therefore
    // grow past its bound. mutex_ is already released, as the lock order demands.
    table_.inode().client().Attached<IndexSyncTrackers>().EnqueueTabletSyncStateTracker(
        shared_from_this(), false);
    return;
  }
  lock.unlock();
  if (result == ERANGE) tables.locator().InvalidateTabletEntry(table_, tablet_);
  if (result == ESTALE) tables.locator().ForgetStaleTablet(table_, tablet_.fid);
  if (result == ERANGE || result == ESTALE) {
    // Comes before FinishAborted because an owner waiting in Abort may go away as soon as aborted_
    // is set. Other failures end the tracker without telling the owner.
    if (owner_ != nullptr) owner_->reenqueueKeyRange(this);
  }
  FinishAborted();
}

IndexSyncTrackers::IndexSyncTrackers(VorClient& client) : client_(client) {}

IndexSyncTrackers::~IndexSyncTrackers() = default;

unsigned IndexSyncTrackers::NumEnqueued() {
  TrackerQueues& queues = Queues();
  const MutexLock lock(queues.mutex);
  return queues.queued;
}

void IndexSyncTrackers::StartPeriodicIndexSyncStateTracker() {
  const MutexLock lock(start_mutex_);
  if (!started_) {
    // A failed start leaves started_ false, so the next tracker queued tries again; the present
    // one stays in the queue.
    if (const Status begun = thread_.Start("IndexSyncTrack", [this] { PeriodicTracker(); });
        !begun.ok()) {
      VORN_ERROR(Client, "StartPeriodicIndexSyncStateTracker: Tracker start failed %s (%d)",
                 ErrorText(begun), begun.code());
      return;
    }
    started_ = true;
  }
  VORN_DEBUG(Client, "StartPeriodicIndexSyncStateTracker: Tracker started");
}

void IndexSyncTrackers::EnqueueTabletSyncStateTracker(
    std::shared_ptr<TabletSyncStateTracker> tracker, bool wait_for_room) {
  {
    TrackerQueues& queues = Queues();
    MutexLock lock(queues.mutex);
    if (wait_for_room) {
      // With exactly 1000 queued a producer still passes and makes it 1001; the next one waits.
      // Shutdown of this client also ends the wait.
      queues.changed.Wait(lock, [&] { return queues.queued <= kMaxQueued || stopping_; });
    }
    if (stopping_) {
      lock.unlock();
      // Nothing will look at this queue again, so the tracker ends here; otherwise its owner could
      // wait in Abort forever.
      tracker->FinishAborted();
      return;
    }
    ++queues.queued;
    ++queues.arrivals;
    queue_.push_front(std::move(tracker));
    queues.changed.NotifyAll();
  }
  StartPeriodicIndexSyncStateTracker();
}

void IndexSyncTrackers::PeriodicTracker() {
  TrackerQueues& queues = Queues();
  while (!client_.stop_flag().IsSet()) {
    const MonoTime now = Clock::Now();
    std::vector<std::shared_ptr<TabletSyncStateTracker>> due;
    uint64_t arrivals_seen = 0;
    {
      const MutexLock lock(queues.mutex);
      if (stopping_) break;
      // Read under the same hold of the lock as the scan, so any later arrival shows as a
      // difference before the pause.
      arrivals_seen = queues.arrivals;
      for (auto it = queue_.begin(); it != queue_.end();) {
        TabletSyncStateTracker& tracker = **it;
        bool aborting = false;
        bool is_due = false;
        {
          // This lock must be gone before the erase below, which may drop the last reference and
          // destroy the mutex with the tracker.
          const MutexLock tracker_lock(tracker.mutex_);
          aborting = tracker.abort_requested_;
          is_due = tracker.next_check_ < now;
          if (aborting) {
            // Set in place, since FinishAborted would take the lock held here.
            tracker.aborted_ = true;
            tracker.cond_.NotifyAll();
          }
        }
        if (!aborting && !is_due) {
          ++it;
          continue;
        }
        --queues.queued;
        if (!aborting) due.push_back(std::move(*it));
        it = queue_.erase(it);
      }
      queues.changed.NotifyAll();
    }
    // The jobs are handed over without the queues' lock, which the checks need to queue their
    // trackers again.
    WriteQueue& jobs = WriteQueue::Get();
    for (std::shared_ptr<TabletSyncStateTracker>& tracker : due) {
      jobs.ScheduleAsyncRequest(
          [tracker = std::move(tracker)] { tracker->CheckTabletSyncState(); });
    }
    MutexLock lock(queues.mutex);
    // A tracker that came while this pass looked, or time that passed meanwhile, ends the pause at
    // once: nothing that would have woken a waiting thread is missed.
    if (queues.arrivals == arrivals_seen && !stopping_) {
      // Counted from the start of the pass: after a pass of 30 ms the pause lasts at most 70 ms.
      queues.changed.WaitUntil(lock, now + kTrackerPause);
    }
  }
  VORN_DEBUG(Client, "PeriodicTracker terminating");
}

void IndexSyncTrackers::Shutdown() {
  std::list<std::shared_ptr<TabletSyncStateTracker>> left;
  {
    TrackerQueues& queues = Queues();
    const MutexLock lock(queues.mutex);
    stopping_ = true;
    // Gives the room back to the other clients, whose producers may be waiting for it.
    queues.queued -= static_cast<unsigned>(queue_.size());
    left.swap(queue_);
    queues.changed.NotifyAll();
  }
  // Joined without the queues' lock, which the thread needs to see stopping_. Trackers it has
  // already handed to the write queue are aborted when their checks try to queue them again.
  thread_.Join();
  for (const std::shared_ptr<TabletSyncStateTracker>& tracker : left) tracker->FinishAborted();
}

}  // namespace vorn::fs
