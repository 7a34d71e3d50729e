#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/status.h"
#include "client/attachments.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "dispatch/thread.h"
#include "file/inode/inode_ref.h"
#include "proto/security.pb.h"
#include "table/core/tablet_entry.h"

namespace vorn::fs {

class Table;
class VorClient;
class ApiCommonIndexSyncStateTracker;

// Follows how far the indexes of one tablet's key range have caught up with a put time. Its owner
// makes it, queues it with `IndexSyncTrackers::EnqueueTabletSyncStateTracker`, reads `IsDone` and
// `EstimatedWaitMs`, and aborts it before letting it go. Checks run on the write queue, each after
// a pause that grows from 300 ms to 5 s.
//
// Shared: the client's queue and a running check each hold it besides its owner, so the owner may
// drop it at any time. It holds its table, and with it the client, alive. Thread-safe.
class TabletSyncStateTracker : public std::enable_shared_from_this<TabletSyncStateTracker> {
 public:
  static constexpr int64_t kFirstIntervalUs = 300000;
  static constexpr int kMaxWaitSeconds = 5;  // MAX_PERIODIC_TRACKER_WAIT_INTERVAL

  // Takes the calling identity's credentials; a user that cannot be resolved is that failure. The
  // owner, which may be null, is told on a write-queue thread when the tablet has moved or split,
  // so that it may cover the key range with new trackers; it must outlive its trackers' checks,
  // which Abort waits for.
  static Result<std::shared_ptr<TabletSyncStateTracker>> Make(
      Table& table, std::string start_key, std::string end_key, TabletEntry tablet,
      int64_t put_time, ApiCommonIndexSyncStateTracker* owner);

  // Checked at least once, and the server said the range is in sync or has replicated up to the
  // put time.
  bool IsDone() const;
  bool IsAborted() const;

  // 0 when in sync; else the time still to catch up, compared with the interval in microseconds
  // as the clients have always done: above it, half of the interval in milliseconds.
  int64_t EstimatedWaitMs() const;

  // Counts as an answered check for the schedule.
  void Touch();

  // Stops the tracker and returns once neither the queue nor a check will act on it any more, or
  // once it is done. Returns at once for a finished tracker. Its owner must have queued it.
  void Abort();

  // The result of the last check.
  int last_status() const;

  const std::string& start_key() const { return start_; }
  const std::string& end_key() const { return end_; }
  int64_t put_time() const { return put_time_; }
  int64_t repl_time() const;
  int num_checks() const;

  // One check; the write-queue job of the periodic tracker.
  void CheckTabletSyncState();

 private:
  friend class IndexSyncTrackers;

  TabletSyncStateTracker(Table& table, std::string start_key, std::string end_key,
                         TabletEntry tablet, int64_t put_time,
                         ApiCommonIndexSyncStateTracker* owner);

  bool DoneLocked() const;
  void ScheduleLocked();
  void FinishAborted();                // Sets aborted_ and signals.
  bool DueBefore(MonoTime now) const;  // Under the queue's lock.

  const InodePin pin_;
  Table& table_;
  const std::string start_;
  const std::string end_;
  const int64_t put_time_;
  ApiCommonIndexSyncStateTracker* const owner_;
  CredentialsMsg creds_;
  TabletEntry tablet_;  // Only the check touches it.

  mutable Mutex mutex_;
  Condition cond_;
  bool abort_requested_ = false;            // Guarded by mutex_.
  bool aborted_ = false;                    // Guarded by mutex_.
  MonoTime next_check_ = {};                // Guarded by mutex_.
  int64_t interval_us_ = kFirstIntervalUs;  // Guarded by mutex_.
  int64_t repl_time_ = 0;                   // Guarded by mutex_.
  int num_checks_ = 0;                      // Guarded by mutex_.
  bool server_done_ = false;                // Guarded by mutex_.
  int last_status_ = 0;                     // Guarded by mutex_.
};

// A client's queue of index-sync trackers and the thread that takes the due ones off it and has
// their checks run. The queue's bound counts the trackers of every client of the process.
//
// Thread-safe. Get it with `client.Attached<IndexSyncTrackers>()`.
class IndexSyncTrackers : public ClientAttachment {
 public:
  // A producer that asks to wait does so while more than this many trackers are queued.
  static constexpr unsigned kMaxQueued = 1000;

  explicit IndexSyncTrackers(VorClient& client);
  ~IndexSyncTrackers() override;

  // Puts the tracker at the head of the queue and wakes the periodic tracker, which it starts with
  // the client's first tracker. With `wait_for_room` it first waits while the queue is full.
  void EnqueueTabletSyncStateTracker(std::shared_ptr<TabletSyncStateTracker> tracker,
                                     bool wait_for_room);

  // Starts the thread once; later calls do nothing.
  void StartPeriodicIndexSyncStateTracker();

  // Trackers queued in the process.
  static unsigned NumEnqueued();

  void Shutdown() override;

 private:
  void PeriodicTracker();

  VorClient& client_;
  std::list<std::shared_ptr<TabletSyncStateTracker>> queue_;  // Guarded by the process's lock.
  bool stopping_ = false;                                     // Likewise.
  Mutex start_mutex_;
  bool started_ = false;  // Guarded by start_mutex_.
  Thread thread_;
};

}  // namespace vorn::fs
