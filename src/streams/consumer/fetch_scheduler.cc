/*
 * Runs the fetch loop of each fetcher thread and shares one memory budget among all fetches of a
 * consumer. A round in FetchData claims memory for the main item, fills it, trims it to the
 * budget, starts helpers beside it, and then either fetches without the lock or sleeps. A helper
 * goes through the same claim and fill, but lives as a chain of write-queue jobs until it parks
 * for memory or returns to the idle list. Both kinds of item meet in the waiting list, which is
 * served from the front as memory comes back. Closing depends on every helper getting back to its
 * idle list, because the fetcher thread waits for that before it ends. The retry of failed
 * partitions and the pass over unknown topics do their reads without the consumer's lock and check
 * the state again once they hold it.
 */
#include "streams/consumer/fetch_scheduler.h"

#include <algorithm>
#include <utility>

#include "base/trace.h"
#include "file/io/write/write_queue.h"
#include "proto/quorelserver.pb.h"
#include "rpc/rpc_binding.h"
#include "security/identity.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/listener.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/partition_map.h"
#include "streams/consumer/subscription_queue.h"
#include "streams/consumer/subscriptions.h"
#include "streams/consumer/topic_refresher.h"
#include "streams/core/quorel_config.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/topic_meta_rows.h"
#include "table/scan/scanner.h"

namespace vorn::fs {
namespace {

// The longest single wait, both for an idle fetcher and for helpers at close. Both waits sit in
// loops that test their state again, so a timeout only costs another round.
constexpr Duration kFetcherSleep = Seconds(10);

// A fetcher may have no bindings at all, so callers must be ready for null.
RpcBinding* FirstOf(const std::vector<RpcBinding*>& bindings) {
  return bindings.empty() ? nullptr : bindings.front();
}

// The work item whose fetch this thread runs: the partitions that fetch failed are read again by
// single scans within it, and what those keep counts against its claim.
thread_local MessageFetcher::FetcherWorkItem* tFetching = nullptr;

// The pointer is set only while the fetch runs. Write-queue threads go on to other jobs, and a
// pointer left behind would charge a later single scan to an item that no longer fetches here.
void FetchFor(MessageFetcher& fetcher, MessageFetcher::FetcherWorkItem& item) {
  tFetching = &item;
  fetcher.FetchMessagesForWI(item);
  tFetching = nullptr;
}

}  // namespace

FetchScheduler::~FetchScheduler() = default;

void FetchScheduler::StartFetcherThread(const RpcBindingsAndVorClient& key) {
  auto thread = std::make_unique<Thread>();
  // The key is captured by value, since the thread outlives the caller's reference.
  if (const Status started = thread->Start("Fetcher", [this, key] { FetcherThread(key); });
      !started.ok()) {
    VORN_ERROR(StreamsListener, "Could not start fetcher thread, err:%lld",
               static_cast<long long>(started.code()));
    return;
  }
  // Only a thread that did start is kept, so the join has no unstarted thread to deal with.
  threads_.push_back(std::move(thread));
}

void FetchScheduler::JoinFetcherThreads() {
  std::vector<std::unique_ptr<Thread>> threads;
  {
    // The threads are taken out under the lock but joined after it is released: a fetcher thread
    // needs this lock to see the close and finish, so joining with it held would deadlock.
    const MutexLock lock(listener_.lock_);
    threads = std::move(threads_);
    threads_.clear();
  }
  for (const std::unique_ptr<Thread>& thread : threads) thread->Join();
}

void FetchScheduler::FetcherThread(RpcBindingsAndVorClient key) {
  const auto closed = [this] {
    const MutexLock lock(listener_.lock_);
    return listener_.closed_;
  };
  while (!closed()) FetchData(key);
  if (key.bindings.empty()) {
    VORN_DEBUG(StreamsListener, "FetcherThread: thread for null binding returning");
  } else {
    VORN_DEBUG(StreamsListener, "FetcherThread: thread for binding %p returning",
               static_cast<void*>(key.bindings.front()));
  }
}

void FetchScheduler::FetchData(const RpcBindingsAndVorClient& key) {
  MutexLock lock(listener_.lock_);
  if (listener_.closed_) {
    VORN_DEBUG(StreamsListener, "FetchData failed as ListenerImpl is marked for close");
    return;
  }
  const auto found = listener_.fetcherMap_.find(key);
  if (found == listener_.fetcherMap_.end()) {
    lock.unlock();
    if (!key.bindings.empty()) {
      VORN_ERROR(StreamsListener,
                 "MessageFetcher for host IP %s with binding %llu vorclient %lld missing. Ignore "
                 "FetchData.",
                 key.bindings.front()->GetPeerSockAddr(),
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(key.bindings.front())),
                 static_cast<long long>(reinterpret_cast<intptr_t>(key.client)));
    } else {
      VORN_ERROR(StreamsListener,
                 "MessageFetcher for null bindings vorclient %lld missing. Ignore FetchData.",
                 static_cast<long long>(reinterpret_cast<intptr_t>(key.client)));
    }
    return;
  }
  // This reference is used across every release of the lock below, so the map's fetcher must stay
  // alive until this call returns.
  MessageFetcher& fetcher = *found->second;
  const uint64_t binding_id = reinterpret_cast<uintptr_t>(FirstOf(fetcher.bindings()));
  ScopedIdentity as(listener_.identity());
  // Until this is set, ScheduleMessageFetcherHelper does nothing for this fetcher.
  fetcher.running_ = true;
  fetcher.FetchStartOffsets(lock);

  while (!listener_.closed_) {
    MessageFetcher::FetcherWorkItem& main = fetcher.mainWorkItem();
    // The result can be ignored: for a main item false comes only with closed_, which is tested
    // just below. A claim may still have been granted as the close came, hence the release there.
    CheckAndScheduleFetcherWI(lock, fetcher, main, false);
    fetcher.LetMainHeldHelpersGo();
    if (listener_.closed_) {
      main.ReleaseMem(listener_, false);
      break;
    }
    if (main.numFeeds() != 0) {
      // Helpers are added only once the main item has partitions. The loop ends when no helper is
      // idle, or when one finds nothing to fetch or parks for memory.
      while (fetcher.running_) {
        MessageFetcher::FetcherWorkItem* helper = fetcher.TakeIdleHelper();
        if (helper == nullptr || !CheckAndScheduleFetcherWI(lock, fetcher, *helper, false)) break;
      }
    }
    if (main.numFeeds() == 0) {
      VORN_DEBUG(StreamsListener, "No feedbuffer to update for bindings %llu",
                 static_cast<unsigned long long>(binding_id));
      if (!fetcher.bindings().empty()) {
        VORN_DEBUG(StreamsListener, "No feedbuffer to update for host IP %s with binding %llu",
                   fetcher.bindings().front()->GetPeerSockAddr(),
                   static_cast<unsigned long long>(binding_id));
      }
    }
    // The thread sleeps only when nothing is left to do: no partitions filled, none inactive, and
    // all helpers idle. The main item counts as one of kMaxParallelRpcs, which leaves one fewer
    // for helpers.
    if (main.numFeeds() == 0 && fetcher.inactiveFeeds().empty() &&
        fetcher.nIdleWI() == MessageFetcher::kMaxParallelRpcs - 1) {
      // The claim goes back before the sleep, so that an idle fetcher does not hold budget which
      // other items wait for.
      main.ReleaseMem(listener_, false);
      // A partition put on the wait list while the last pass read a start, and so left out of it,
      // has its pass now, not after the sleep: its notice came while nobody waited.
      if (!fetcher.StartsAsked()) {
        fetcher.feedsCond().WaitUntil(lock, Clock::After(kFetcherSleep));
      }
      ReleaseFreedBuffers(lock);
    } else {
      ReleaseFreedBuffers(lock);
      lock.unlock();
      FetchFor(fetcher, main);
      lock.lock();
    }
    // Reading starts takes requests of its own, which the held helpers need not wait for.
    if (!fetcher.waitingFeeds().empty()) fetcher.LetMainHeldHelpersGo();
    fetcher.FetchStartOffsets(lock);
  }

  VORN_DEBUG(StreamsListener, "FetchData failed as ListenerImpl is marked for close");
  fetcher.LetMainHeldHelpersGo();
  // A parked helper is on the waiting list and not on the idle list, so without this step the
  // count below might not be reached.
  ReturnWaitingHelpers(fetcher);
  // A helper whose fetch is still running comes back through CheckAndScheduleFetcherWI, which puts
  // it on the idle list once it sees closed_.
  while (fetcher.nIdleWI() != MessageFetcher::kMaxParallelRpcs - 1) {
    fetcher.idleCond().WaitUntil(lock, Clock::After(kFetcherSleep));
  }
}

bool FetchScheduler::CheckAndScheduleFetcherWI(MutexLock& lock, MessageFetcher& fetcher,
                                               MessageFetcher::FetcherWorkItem& item,
                                               bool releaseFlag, bool* fetchHere) {
  if (listener_.closed_) {
    if (item.isHelper) fetcher.AddFetcherWIToIdleList(item);
    return false;
  }
  const int64_t budget = listener_.config().buffermemory;
  // A claim that is already there was granted by RestartWaitingWorkItems or kept from an earlier
  // round, and must not be counted twice.
  if (item.memReserved == 0) {
    // The test asks only whether the budget is not yet used up, not whether a whole claim fits.
    // With a budget of 131072 and 131071 in use, the claim is still made and use rises to 196607.
    if (listener_.bufferMemoryInUse_ < budget) {
      item.memReserved = kFetchClaim;
      listener_.bufferMemoryInUse_ += kFetchClaim;
    } else {
      VORN_DEBUG(StreamsListener,
                 "Current Size of pendingFetcherWIs %d, new wi %lld ishelper %d getting added",
                 static_cast<int>(waiting_.size()),
                 static_cast<long long>(reinterpret_cast<intptr_t>(&item)), item.isHelper ? 1 : 0);
      waiting_.push_back({&fetcher, &item});
      // The parked helper stays off the idle list, so it cannot be taken for a second job while
      // its entry waits here.
      if (item.isHelper) return false;
      // A poll's release grants the claim, or the close ends the wait.
      fetcher.feedsCond().Wait(lock, [&] { return item.memReserved != 0 || listener_.closed_; });
      if (item.memReserved == 0) {
        // Woken by the close without a claim, the item still has its entry. It is removed so that
        // a later release does not grant memory to an item that has stopped waiting. A granted
        // item was already taken off the list.
        std::erase_if(waiting_, [&](const Waiting& w) { return w.item == &item; });
        return false;
      }
    }
  }
  VORN_DEBUG(StreamsListener, "curBufferMemoryInUse %d after reservation for wi %lld ishelper %d",
             static_cast<int>(listener_.bufferMemoryInUse_),
             static_cast<long long>(reinterpret_cast<intptr_t>(&item)), item.isHelper ? 1 : 0);
  fetcher.PopulateFetcherWorkItem(lock, item);
  FitToBudget(lock, fetcher, item);
  if (item.numFeeds() != 0) {
    if (item.isHelper && fetchHere != nullptr) {
      *fetchHere = true;
    } else if (item.isHelper) {
      // The job holds plain references to the fetcher and the item. The wait for idle helpers at
      // the end of FetchData keeps the fetcher's thread from finishing before such a job is done.
      WriteQueue::Get().ScheduleAsyncRequest(
          [this, &fetcher, &item] { FetcherMessageFetchCB(fetcher, item); });
    }
    return true;
  }
  // A main item without partitions keeps its claim and still returns true; FetchData then decides
  // whether to sleep and give it back.
  if (!item.isHelper) return true;
  item.ReleaseMem(listener_, releaseFlag);
  fetcher.AddFetcherWIToIdleList(item);
  return false;
}

// Example with 64 KiB per partition: the budget is 262144 and fully used, 65536 of it by this
// item. Room is 262144 + 65536 - 262144 + 65536 = 131072, so two partitions fit. Of three, the
// last goes back to the active list, the claim grows to 131072, and use ends at 327680, which is
// the budget plus one claim.
void FetchScheduler::FitToBudget(MutexLock& lock, MessageFetcher& fetcher,
                                 MessageFetcher::FetcherWorkItem& item) {
  // What this item may hold in all: its claim and the room the budget has past one more claim.
  const int64_t room = listener_.config().buffermemory + kFetchClaim -
                       listener_.bufferMemoryInUse_ + item.memReserved;
  constexpr int64_t kPerPartition = MessageFetcher::kPartitionFetchBytes;
  constexpr int64_t kMostPartitions = MessageFetcher::kMaxReplyBytes / kPerPartition;
  // One partition always fits: its claim covers it.
  const int64_t fits = std::clamp<int64_t>(room / kPerPartition, 1, kMostPartitions);
  while (item.numFeeds() > fits) {
    // The item's partitions and the request's entries are kept in the same order, so both lose
    // their last element together.
    const std::shared_ptr<FeedBuffer> feed = std::move(item.feeds.back());
    item.feeds.pop_back();
    item.request.mutable_requests()->RemoveLast();
    item.request.set_waitfordata(false);  // The request no longer names every active partition.
    fetcher.RemoveFeedFromInFilling(*feed);
    fetcher.AddToActiveFeeds(feed);
    feed->DecRefCount(lock);
  }
  const int64_t most = std::min(item.numFeeds() * kPerPartition, kMostPartitions * kPerPartition);
  // The claim only grows here. An item with few or no partitions keeps what it already holds.
  if (most <= item.memReserved) return;
  listener_.bufferMemoryInUse_ += most - item.memReserved;
  item.memReserved = static_cast<int32_t>(most);
}

void FetchScheduler::ScheduleMessageFetcherHelper(MessageFetcher& fetcher) {
  if (!fetcher.running_ || listener_.closed_) return;
  // From here until its job runs, the helper is on no list. The job tests closed_ first and puts
  // it back on the idle list if the consumer was closed meanwhile.
  MessageFetcher::FetcherWorkItem* helper = fetcher.TakeIdleHelper();
  if (helper == nullptr) return;
  WriteQueue::Get().ScheduleAsyncRequest(
      [this, &fetcher, helper] { FillAndFetch(fetcher, *helper); });
}

void FetchScheduler::FillAndFetch(MessageFetcher& fetcher, MessageFetcher::FetcherWorkItem& item) {
  MutexLock lock(listener_.lock_);
  // The job that fills the helper sends its fetch too, rather than waking another thread for it.
  bool here = false;
  // On false the helper is already parked or idle again and belongs to another path, so this job
  // must not touch it further.
  if (!CheckAndScheduleFetcherWI(lock, fetcher, item, false, &here) || !here) return;
  // FetcherMessageFetchCB takes the lock itself after the fetch, so it must be free here.
  lock.unlock();
  FetcherMessageFetchCB(fetcher, item);
}

void FetchScheduler::FetcherMessageFetchCB(MessageFetcher& fetcher,
                                           MessageFetcher::FetcherWorkItem& item) {
  FetchFor(fetcher, item);
  MutexLock lock(listener_.lock_);
  // While helpers fetch, the fetcher's own thread may sit in a held main fetch: the buffers that
  // polls gave up are freed here too, or they would pile up the whole time that it waits.
  ReleaseFreedBuffers(lock);
  // Without the fetchHere flag a refilled helper is queued as a new job, so a long run of fetches
  // does not nest calls or keep one queue thread to itself.
  CheckAndScheduleFetcherWI(lock, fetcher, item, false);
}

void FetchScheduler::RestartWaitingWorkItems() {
  // With a budget of 262144, 131072 in use and three items waiting, two get a claim and the third
  // stays at the front for the next release.
  while (!waiting_.empty() && listener_.bufferMemoryInUse_ < listener_.config().buffermemory) {
    const Waiting next = waiting_.front();
    waiting_.pop_front();
    // The claim is booked for the item before it is woken. That makes the main item's wait
    // condition true, and no other item can take the memory in between.
    next.item->memReserved = kFetchClaim;
    listener_.bufferMemoryInUse_ += kFetchClaim;
    if (!next.item->isHelper) {
      next.fetcher->feedsCond().NotifyAll();
      continue;
    }
    // Filling a helper lets go of the lock, which the caller holds here: it is filled on the
    // write queue with its claim already made. This loop has ended by then, so a helper that finds
    // nothing to fetch must restart the next waiting item itself as it gives its claim back, or
    // that item would wait for a poll that may never come.
    WriteQueue::Get().ScheduleAsyncRequest(
        [this, fetcher = next.fetcher, item = next.item] { FillAndFetch(*fetcher, *item); });
  }
}

// The fetcher's own thread calls this, so its main item is not waiting and only helpers are found.
// A parked helper has no claim yet, so there is no memory to give back.
void FetchScheduler::ReturnWaitingHelpers(MessageFetcher& fetcher) {
  std::erase_if(waiting_, [&](const Waiting& w) {
    if (w.fetcher != &fetcher) return false;
    fetcher.AddFetcherWIToIdleList(*w.item);
    return true;
  });
}

// Freeing without the lock keeps polls from waiting on it. Since the lock may be let go here,
// callers must not rely on anything they read under it before the call.
void FetchScheduler::ReleaseFreedBuffers(MutexLock& lock) {
  GivenUpBuffers freed = std::move(listener_.freedBuffers_);
  listener_.freedBuffers_.clear();
  if (freed.empty()) return;
  lock.unlock();
  freed.clear();
  lock.lock();
}

// Works in three steps: copy what the scans need under the lock, scan each partition without it,
// then take the lock once more to give every partition its new place.
void FetchScheduler::RetryFeedsAndMoveToCorrectFetcher(
    MessageFetcher& fetcher, std::vector<std::shared_ptr<FeedBuffer>> feeds) {
  RpcBinding* binding = FirstOf(fetcher.bindings());
  // What the single scans read of the feeds, which the lock guards: a poll may restart a feed's
  // scanner meanwhile, and a refresh change its topic.
  struct Retried {
    bool subscribed = false;
    bool cdc = false;
    std::shared_ptr<Scanner> scanner;
  };
  std::vector<Retried> retried(feeds.size());
  {
    const MutexLock lock(listener_.lock_);
    for (size_t i = 0; i < feeds.size(); ++i) {
      retried[i] = {.subscribed = feeds[i]->subscribed_,
                    .cdc = feeds[i]->needCDCDecoder(),
                    .scanner = feeds[i]->scanner()};
    }
  }
  for (size_t i = 0; i < feeds.size(); ++i) {
    if (binding != nullptr) {
      VORN_DEBUG(StreamsListener, "SingleScan needed to fix error for binding %p",
                 static_cast<void*>(binding));
    } else {
      VORN_DEBUG(StreamsListener, "SingleScan needed to fix error for null bindings");
    }
    const std::shared_ptr<Scanner>& scanner = retried[i].scanner;
    // A skipped partition still passes through the last loop, which takes it out of filling and
    // drops its hold.
    if (!retried[i].subscribed || scanner == nullptr) continue;
    bool can_fetch_more = false;
    int bytes = 0;
    {
      ScopedIdentity as(listener_.identity());
      (void)(retried[i].cdc ? scanner->CDCFetchData(&can_fetch_more, &bytes)
                            : scanner->FetchData(&can_fetch_more, &bytes));
    }
    // The lock is taken for each partition after its scan, so polls can go on while the next one
    // is read.
    const MutexLock lock(listener_.lock_);
    feeds[i]->canFetchMore_ = can_fetch_more;
    // The single scan's rows count against the failed fetch's claim, which gives back only
    // what they do not keep.
    if (tFetching != nullptr) {
      tFetching->memUsed += bytes;
    } else {
      listener_.bufferMemoryInUse_ += bytes;
    }
  }

  MutexLock lock(listener_.lock_);
  bool any_subscribed = false;
  for (std::shared_ptr<FeedBuffer>& feed : feeds) {
    VORN_DEBUG(StreamsListener, "Moving fetcher for stream %s, feedbuffer %p, vorclient %p",
               feed->topic_feed().stream(), static_cast<void*>(feed.get()),
               static_cast<void*>(&feed->client()));
    // The partition leaves the filling state before it is put on another list or moved to another
    // fetcher.
    fetcher.RemoveFeedFromInFilling(*feed);
    if (feed->subscribed_) {
      any_subscribed = true;
      listener_.AddFeedToHasDataList(feed);
      // The scanner is read again, not taken from the copy above, because a poll may have
      // restarted it during the scans.
      const std::shared_ptr<Scanner> scanner = feed->scanner();
      std::vector<RpcBinding*> now = scanner != nullptr ? scanner->bindings() : fetcher.bindings();
      // Without a scanner the fetcher's own bindings are compared with themselves, so the
      // partition stays. It also stays when its scanner knows no bindings.
      if (!now.empty() && now != fetcher.bindings()) {
        MessageFetcher& other = listener_.partitionMap().LookupAndCreate(now, feed->client());
        fetcher.MoveFeedToFetcher(feed, other);
      } else if (feed->canFetchMore_) {
        fetcher.AddToActiveFeeds(feed);
      }
    }
    feed->DecRefCount(lock);
  }
  // One wake-up after the loop is enough for all partitions, and a poll then finds every one of
  // them in place.
  if (any_subscribed) listener_.pollCond_.NotifyAll();
  // A feed that was unsubscribed meanwhile may go with this, its last hold.
  for (std::shared_ptr<FeedBuffer>& feed : feeds) FeedBuffer::LetGo(lock, std::move(feed));
}

size_t FetchScheduler::FeedsWithErrorCount() const { return listener_.feedsWithError_.size(); }

void FetchScheduler::AddTopicFeedToFeedWithErrorList(std::unique_ptr<QuorelTopicFeed> feed,
                                                     int code) {
  // Past the cap the error is not recorded, and the feed is destroyed with the parameter.
  if (listener_.feedsWithError_.size() >= kMostFeedsWithError) return;
  feed->Normalize();
  listener_.feedsWithError_.push_back(FeedWithError{std::move(feed), code});
}

void FetchScheduler::ScanUnknownTopics() {
  // The subscription lock is taken before the consumer's lock and held for the whole pass, while
  // the inner lock is released around each read. Taking the two in the opposite order elsewhere
  // could deadlock.
  const std::unique_lock outer(listener_.subscriptionLock_);
  MutexLock lock(listener_.lock_);
  std::vector<std::shared_ptr<ListenerTopicEntry>> unknown;
  // The entries are copied as shared pointers because the list may change while the lock is free,
  // and this pass itself takes entries off it.
  for (const auto& [name, entry] : listener_.unknownSubscriptions_) unknown.push_back(entry);
  QuorelClient& client = listener_.streams();
  for (const std::shared_ptr<ListenerTopicEntry>& entry : unknown) {
    if (listener_.closed_) return;
    lock.unlock();
    QuorelTopicMetaEntry meta;
    const Status read = [&] {
      const ScopedIdentity as(client.identity());
      Result<StreamRef> stream = client.OpenStream(entry->streamName(), true);
      if (!stream.ok()) return stream.status();
      TopicMetaRows rows(client, **stream);
      Status found =
          rows.LookupTopicMetaEntry(QuorelKeyFormat::EncodeTopicMetaKey(entry->topicName()),
                                    entry->topicName(), false, &meta);
      // The row of a deleted topic can still be found, and is treated as if the topic did not
      // exist.
      if (found.ok() && meta.isdeleted()) found = Status(ENOENT);
      client.CloseStream(std::move(*stream), found);
      return found;
    }();
    lock.lock();
    // The entry may have left the unknown list while the lock was free, and must not be subscribed
    // again. After a failed read it stays listed for a later pass.
    if (!read.ok() || !entry->isOnUnknownList) continue;
    if (!listener_.topicRefreshers().DirectRoad()) {
      StreamTopicLists table;
      table[std::string(entry->streamName())].push_back(entry);
      VORN_DEBUG(StreamsListener, "EnqueueSubscriptionWorkItem");
      listener_.subscriptions().EnqueueSubscriptionWorkItem(
          lock, SubscriptionWorkItemType::kSubscribe, std::move(table));
      continue;
    }
    const size_t before = entry->feeds.size();
    entry->UpdateTopic(meta, false);
    // If the update brought no new partitions there is nothing to subscribe, and the entry stays
    // on the unknown list.
    if (entry->feeds.size() <= before) continue;
    listener_.subscriptions().RemoveFromUnknownSubscriptionList(*entry);
    std::vector<QuorelTopicFeed*> handles;
    for (const std::unique_ptr<QuorelTopicFeed>& feed : entry->feeds) handles.push_back(feed.get());
    const std::span<QuorelTopicFeed* const> all(handles.data(), handles.size());
    // Zero means success. On any other result all the handles are unsubscribed again, which covers
    // those that were already subscribed.
    if (listener_.partitionMap().SubscribeLockHeld(lock, all, entry,
                                                   listener_.rebalanceCallback_) == 0) {
      continue;
    }
    (void)listener_.partitionMap().UnsubscribeLockHeld(lock, all, listener_.rebalanceCallback_);
    // The handles are plain pointers into these feeds, so the feeds may go only after the
    // unsubscribe has returned.
    entry->ClearFeeds();
    entry->ResetCDCFields();
  }
}

}  // namespace vorn::fs
