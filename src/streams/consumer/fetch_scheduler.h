#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "dispatch/mutex.h"
#include "dispatch/thread.h"
#include "streams/consumer/message_fetcher.h"

namespace vorn::fs {

class FeedBuffer;
class Listener;
class QuorelTopicFeed;
struct RpcBindingsAndVorClient;

// How a consumer's fetchers take turns: each fetcher's thread sends its main fetch, helpers run
// further fetches on the process write queue while partitions have rows to give, and every fetch
// first claims 64 KiB of the consumer's "buffer.memory" budget; without memory a main fetch waits
// and a helper parks until a poll gives memory back. Partitions whose fetch failed are read once by
// their own scanner, which finds their tablet again, and move to the fetcher of that tablet's
// server. Also the pass of the unknown-topic thread, which subscribes topics that exist now.
//
// Everything here is guarded by the consumer's lock unless a call says otherwise.
class FetchScheduler {
 public:
  static constexpr int32_t kFetchClaim = 65536;
  static constexpr int kMostFeedsWithError = 100;

  explicit FetchScheduler(Listener& listener) : listener_(listener) {}
  ~FetchScheduler();
  FetchScheduler(const FetchScheduler&) = delete;
  FetchScheduler& operator=(const FetchScheduler&) = delete;

  // Starts the thread of a fetcher just entered in the fetcher map. Lock held.
  void StartFetcherThread(const RpcBindingsAndVorClient& key);
  // Once the consumer is closed and the fetchers' conditions were signalled: waits for every
  // fetcher thread, which ends when its helpers are idle. Without the lock.
  void JoinFetcherThreads();

  // Claims memory for `item` and fills it with partitions. True when a main item may fetch now, or
  // a helper was scheduled. A main item without memory waits for it, releasing the lock. Given
  // `fetchHere`, a filled helper is not scheduled: the flag is set, and the caller, on a
  // write-queue thread already, runs its fetch.
  bool CheckAndScheduleFetcherWI(MutexLock& lock, MessageFetcher& fetcher,
                                 MessageFetcher::FetcherWorkItem& item, bool releaseFlag,
                                 bool* fetchHere = nullptr);
  // Schedules one idle helper of a running fetcher. Filling it lets go of the lock, which the
  // caller holds without a MutexLock, so that happens on the write queue, in the job that then
  // sends the helper's fetch.
  void ScheduleMessageFetcherHelper(MessageFetcher& fetcher);
  // After memory came back to the budget: starts the work items that wait for it, oldest first,
  // while the budget allows. Helpers are filled, and fetch, on the write queue, since the caller's
  // lock cannot be let go here.
  void RestartWaitingWorkItems();
  int64_t waitingWorkItems() const { return static_cast<int64_t>(waiting_.size()); }

  // Without the lock: reads each partition by its own scanner and moves it to the fetcher of the
  // server its scanner reached. Each element is a hold of the failed fetch, let go here.
  void RetryFeedsAndMoveToCorrectFetcher(MessageFetcher& fetcher,
                                         std::vector<std::shared_ptr<FeedBuffer>> feeds);

  // The partitions whose error a poll reports next, at most kMostFeedsWithError.
  size_t FeedsWithErrorCount() const;
  void AddTopicFeedToFeedWithErrorList(std::unique_ptr<QuorelTopicFeed> feed, int code);

  // One pass of the unknown-topic thread; takes the subscription lock and the lock itself.
  void ScanUnknownTopics();

 private:
  struct Waiting {
    MessageFetcher* fetcher;
    MessageFetcher::FetcherWorkItem* item;
  };

  // A reply keeps up to 64 KiB for each partition asked, at most its 256 KiB in all, while a claim
  // is 64 KiB: the item's claim grows to what its reply may keep, and partitions past the budget's
  // room go back to the active list for a later fetch. So fetches hold at most "buffer.memory"
  // and one claim.
  void FitToBudget(MutexLock& lock, MessageFetcher& fetcher, MessageFetcher::FetcherWorkItem& item);
  void FetcherThread(RpcBindingsAndVorClient key);
  // One life of a fetcher's loop; returns when the consumer is closed or the fetcher is missing.
  void FetchData(const RpcBindingsAndVorClient& key);
  // On a write-queue thread: one helper's fetch, then the scanner buffers that polls gave up are
  // freed, and the helper's next fetch follows while it may.
  void FetcherMessageFetchCB(MessageFetcher& fetcher, MessageFetcher::FetcherWorkItem& item);
  // On a write-queue thread: fills a helper that holds no partitions and, when it got some, sends
  // its fetch in the same job.
  void FillAndFetch(MessageFetcher& fetcher, MessageFetcher::FetcherWorkItem& item);
  // Lock held on entry and exit: frees the scanner buffers that polls gave up, without the lock.
  void ReleaseFreedBuffers(MutexLock& lock);
  // After close: the helpers of `fetcher` that wait for memory go back to its idle list.
  void ReturnWaitingHelpers(MessageFetcher& fetcher);

  Listener& listener_;
  std::deque<Waiting> waiting_;  // Work items waiting for memory.
  std::vector<std::unique_ptr<Thread>> threads_;
};

}  // namespace vorn::fs
