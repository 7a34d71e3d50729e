#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "dispatch/mutex.h"
#include "streams/consumer/result_set.h"
#include "table/scan/scanner.h"

namespace vorn::fs {

class FeedBuffer;
class Listener;
class QuorelTopicFeed;

// A consumer's poll: it hands out what the fetchers have already brought into the partitions'
// feed buffers, reports per-partition errors and end-of-partition markers, gives the memory of the
// rows it consumed back to the fetch budget, and waits when there is nothing yet. It never sends a
// fetch. With synchronous subscription call-backs it also runs the subscription work.
//
// The partitions with rows or an error wait in a queue (`Listener::hasData_`); a pass starts at
// its head, drains each partition it reaches, moves those that still have data or that reported an
// error to the tail, and stops at the old tail, so that partitions take turns across polls.
class Poller {
 public:
  // A poll waits at most this long at a time.
  static constexpr int64_t kMaxWaitMs = 100000;
  // The offset of an end-of-partition record.
  static constexpr int64_t kEofOffset = -1001;

  explicit Poller(Listener& listener) : listener_(listener) {}
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // A set for one poll of the C road, under the consumer's limits: the one the last such poll
  // left once its record was destroyed, or a new one, which goes back there in turn.
  std::unique_ptr<OneMessageListenerResultSet> TakeOneMessageSet();

  // Fills `set` and returns 0; EINTR when woken before it took records (a poll that took records
  // returns them and leaves the wake-up for the next); EINVAL once the consumer is closed; or the
  // failure of a subscription work item.
  int Poll(ListenerResultSet& set, uint64_t timeoutMs);
  // Makes a running poll, or the next one, return EINTR.
  void Wakeup();

  // Stop and restart handing out records of partitions; always 0.
  int Pause(std::span<QuorelTopicFeed* const> feeds);
  int Resume(std::span<QuorelTopicFeed* const> feeds);

  // ---- Under the consumer's lock ----

  // Queues a partition with rows or an error, when it is subscribed, not paused and not queued.
  void AddFeedToHasDataList(const std::shared_ptr<FeedBuffer>& feed);
  void RemoveFeedFromHasDataList(FeedBuffer& feed);
  // Records an end-of-partition marker (-1) or EACCES for the next poll; other codes are dropped.
  void AddToFeedWithErrorList(FeedBuffer& feed, int code);
  // Gives fetch memory back and, unless `keepWaiting`, starts fetch work that waits for it.
  void ReleaseBufferMemClaim(int64_t bytes, bool keepWaiting);
  // EINTR, clearing it, when a wake-up is pending; else 0.
  int CheckAndResetWakeup();
  // The scanner buffers that polls consumed, for the fetchers to free without the lock.
  void AddToFreedBuffers(GivenUpBuffers chain);
  GivenUpBuffers GetFreedBuffers();
  // Frees the scheduled destruction's request.
  void ReleaseRbuf();
  // Frees the consumed scanner buffers, with the lock released.
  void ReleaseMemForBufferList(MutexLock& lock);

 private:
  // One pass over the queue.
  void PollLockHeld(MutexLock& lock, ListenerResultSet& set);
  // Hands out the error list's entries; false when the set filled up first.
  bool ReportFeedsWithError(MutexLock& lock, ListenerResultSet& set);
  // Lets the lock go while a fetcher takes rows in, watching for the end of that and then for the
  // lock for a bounded while, and has the lock again on return.
  void WatchForArrivingRows(MutexLock& lock);
  // Moves one row's messages into the set: 0, or the set's code with the row's resume index kept.
  int AddScannedRow(ListenerResultSet& set, ListenerResultSetFeed& resultFeed, FeedBuffer& buffer,
                    const ScannedRow& row, bool* full, bool* stopped);
  // A partition whose reading failed: drops its scanner and reads again from its next unread
  // offset, so that the failure is met afresh and nothing is handed out twice.
  void RestartScanner(MutexLock& lock, const std::shared_ptr<FeedBuffer>& buffer);
  // Tells the partition's fetcher it may fetch it again.
  void ActivateOnFetcher(const std::shared_ptr<FeedBuffer>& buffer);
  // The subscription work queued for a poll without asynchronous call-backs.
  int RunSubscriptionWork();

  Listener& listener_;
  OneMessageListenerResultSet::SparePlace spareSet_ = nullptr;
};

}  // namespace vorn::fs
