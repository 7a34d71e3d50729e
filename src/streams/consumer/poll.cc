#include "streams/consumer/poll.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/clock.h"
#include "base/cpu_pause.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "dispatch/waiter.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/fetch_scheduler.h"
#include "streams/consumer/fetched_row.h"
#include "streams/consumer/listener.h"
#include "streams/consumer/message_fetcher.h"
#include "streams/consumer/partition_map.h"
#include "streams/consumer/result_set.h"
#include "streams/consumer/subscription_queue.h"
#include "streams/core/quorel_config.h"

namespace vorn::fs {
Poller::~Poller() { delete spareSet_.exchange(nullptr); }

std::unique_ptr<OneMessageListenerResultSet> Poller::TakeOneMessageSet() {
  if (std::unique_ptr<OneMessageListenerResultSet> spare =
          OneMessageListenerResultSet::TakeSpare(spareSet_)) {
    return spare;
  }
  const QuorelConfig& config = listener_.config();
  const ListenerResultSet::Limits limits{
      .minBytes = static_cast<uint32_t>(config.fetchminbytes),
      .maxPartitionBytes = static_cast<uint32_t>(config.fetchmsgmaxbytesperpartition),
      .maxBytes = static_cast<uint32_t>(config.fetchmsgmaxbytes),
      .maxMessages = 1};
  return std::make_unique<OneMessageListenerResultSet>(limits, listener_, &spareSet_);
}

int Poller::Poll(ListenerResultSet& set, uint64_t timeoutMs) {
  const QuorelConfig& config = listener_.config();
  const MonoTime start = Clock::Now();
  const auto elapsedMs = [&] {
    return std::chrono::duration_cast<Millis>(Clock::Now() - start).count();
  };
  MutexLock lock(listener_.lock_);
  if (CheckAndResetWakeup() != 0) return EINTR;
  bool errorsHandled = false;
  bool watched = false;  // The last turn watched for a fetcher's rows.
  // A wake-up ends the poll. Before it took records it returns EINTR; after, the records go out
  // with 0 and the wake-up waits for the next poll, so that no record is lost with the EINTR.
  const auto woken = [&] { return listener_.wakeupRequested_; };
  const auto wokenResult = [&] { return set.numMessages() == 0 ? CheckAndResetWakeup() : 0; };
  for (;;) {
    if (listener_.closed_) {
      VORN_ERROR(StreamsListener, "Poll failed as ListenerImpl is marked for close");
      return EINVAL;
    }
    if (listener_.asyncSubscriptionCallbacks()) {
      if (listener_.subscriptionChanged_) {
        listener_.subscriptionChanged_ = false;
        if (timeoutMs == 0) {
          // The first metadata refresh of a new subscription is what a zero-time-out poll waits
          // for, so that it sees the partitions it brought.
          listener_.firstRefreshCond_.Wait(
              lock, [&] { return !listener_.firstRefreshPending_ || listener_.closed_; });
          return woken() ? wokenResult() : 0;
        }
      }
    } else {
      // A wake-up that finds records taken leaves them to this poll's result.
      if (woken()) return wokenResult();
      // Work is queued under the lock: with none there is nothing to take over and run.
      if (listener_.pendingSubscrWorkItems_ > 0) {
        lock.unlock();
        const int ran = RunSubscriptionWork();
        if (ran != 0) return ran;
        lock.lock();
        if (woken()) return wokenResult();
        if (listener_.closed_) {
          VORN_ERROR(StreamsListener, "Poll failed as ListenerImpl is marked for close");
          return EINVAL;
        }
      }
      if (listener_.subscriptionChanged_) {
        listener_.subscriptionChanged_ = false;
        if (timeoutMs == 0) return 0;
      }
    }
    if (!errorsHandled) {
      errorsHandled = true;
      if (!ReportFeedsWithError(lock, set)) return 0;
    }
    if (!set.HasExceededFetchMaxMsgs()) PollLockHeld(lock, set);
    // A full set waits for nothing: it needs no reading of the clock.
    if (timeoutMs == 0 || set.HasExceededFetchMaxMsgs()) return 0;
    const int64_t elapsed = elapsedMs();
    if (!set.ShouldWaitForMoreRows(elapsed >= config.fetchmaxwaitms)) return 0;
    if (static_cast<uint64_t>(elapsed) >= timeoutMs) {
      VORN_DEBUG(StreamsListener, "Poll took %lld ms, exceeded timeout %lld ms.",
                 static_cast<long long>(elapsed), static_cast<long long>(timeoutMs));
      return 0;
    }
    if ((listener_.asyncSubscriptionCallbacks() || listener_.pendingSubscrWorkItems_ == 0) &&
        !watched && listener_.rowsArriving_.load() > 0) {
      // A fetcher that woke this poll is taking a few rows in: watched for rather than slept on.
      // Once per wake-up, so that a decoding that outlasts the watch is waited for asleep.
      watched = true;
      WatchForArrivingRows(lock);
    } else if (listener_.asyncSubscriptionCallbacks() || listener_.pendingSubscrWorkItems_ == 0) {
      watched = false;
      // Once rows are held, the wait ends when "fetch.max.wait.ms" has passed since the start.
      uint64_t remaining = timeoutMs - static_cast<uint64_t>(elapsed);
      if (set.numMessages() > 0 && config.fetchmaxwaitms > elapsed) {
        remaining = std::min<uint64_t>(remaining, config.fetchmaxwaitms - elapsed);
      }
      remaining = std::min<uint64_t>(remaining, kMaxWaitMs);
      (void)listener_.pollCond_.WaitUntil(lock, Clock::After(Millis(remaining)));
    } else {
      VORN_DEBUG(StreamsListener,
                 "Poll: found %d subscr work items, continuing in while instead of cond wait",
                 listener_.pendingSubscrWorkItems_);
    }
    if (woken()) return wokenResult();
  }
}

void Poller::WatchForArrivingRows(MutexLock& lock) {
  lock.unlock();
  unsigned pauses = 0;
  while (pauses < kReplyWatchPauses && listener_.rowsArriving_.load() > 0) {
    CpuPause();
    ++pauses;
  }
  // The fetcher holds the lock a little longer once the rows are in, and lets it go between its
  // steps: taken in one of those gaps, it costs neither thread a wake-up.
  while (pauses < 2 * kReplyWatchPauses && !lock.try_lock()) {
    CpuPause();
    ++pauses;
  }
  if (!lock.owns_lock()) lock.lock();
}

bool Poller::ReportFeedsWithError(MutexLock& lock, ListenerResultSet& set) {
  std::list<FeedWithError>& pending = listener_.feedsWithError_;
  while (!pending.empty()) {
    FeedWithError entry = std::move(pending.front());
    pending.pop_front();
    ListenerResultSetFeed* feed = set.LookupOrCreateFeed(lock, std::move(entry.feed));
    if (entry.error == -1) {
      bool full = false;
      (void)set.AddMessage(*feed, {.offset = kEofOffset, .timestamp = 0, .timestampType = 1},
                           &full);
    } else {
      feed->set_error(std::abs(entry.error));
    }
    if (set.HasExceededFetchMaxMsgs()) return pending.empty();
  }
  return true;
}

void Poller::PollLockHeld(MutexLock& lock, ListenerResultSet& set) {
  VORN_DEBUG(StreamsListener, " -- Enter ListenerImpl PollLockHeld -- ");
  // The pass covers the queue as it stands now; what is queued meanwhile waits for the next. The
  // thread's own list serves every pass it makes, so that a pass allocates nothing.
  thread_local std::vector<std::shared_ptr<FeedBuffer>> pass;
  pass.assign(listener_.hasData_.begin(), listener_.hasData_.end());
  int64_t consumed = 0;
  const bool eofRecords = listener_.config().negativeoffsetoneof;
  for (const std::shared_ptr<FeedBuffer>& buffer : pass) {
    if (set.HasExceededFetchMaxMsgs()) break;
    if (!buffer->inHasDataList_) continue;
    QuorelTopicFeed& partition = buffer->topic_feed();
    ListenerResultSetFeed* resultFeed = set.LookupOrCreateFeed(lock, partition, buffer);
    int error = buffer->startOffsetState_ != 0 ? std::abs(buffer->startOffsetState_) : 0;
    bool restart = false;
    bool refused = false;
    bool gaveUp = false;
    const std::shared_ptr<Scanner> scanner = buffer->scanner();
    while (error == 0 && scanner != nullptr) {
      ScannedRow* row = nullptr;
      int freed = 0;
      GivenUpBuffers givenUp;
      const int got = scanner->GetRowFromBuffer(&row, &freed, &givenUp);
      consumed += freed;
      gaveUp = gaveUp || freed > 0;
      AddToFreedBuffers(std::move(givenUp));
      if (got != 0) {
        error = std::abs(got);
        restart = true;
        break;
      }
      if (row == nullptr) break;
      // A row that did not decode hands out nothing: its partition reports why.
      if (row->decoder_result != 0) {
        error = std::abs(row->decoder_result);
        restart = true;
        break;
      }
      bool full = false;
      bool stopped = false;
      const int added = AddScannedRow(set, *resultFeed, *buffer, *row, &full, &stopped);
      if (added != 0) {
        VORN_DEBUG(StreamsListener, "StreamName:[%s] TopicName:[%s] TopicFeedId %d hit %d error",
                   partition.stream(), partition.topic(), partition.partition(), added);
        if (added != ENOSPC) error = added;
        refused = added == ENOSPC;
        break;
      }
      scanner->AdvanceRow();
      if (buffer->startOffsetState_ != 0) {
        error = std::abs(buffer->startOffsetState_);
        break;
      }
    }
    if (error != 0) {
      resultFeed->set_error(error);
      // An errored partition goes to the tail, so that it cannot starve the others; its scanner
      // starts again at its next unread offset, so that the next poll meets the error afresh.
      RemoveFeedFromHasDataList(*buffer);
      if (restart) RestartScanner(lock, buffer);
      AddFeedToHasDataList(buffer);
      continue;
    }
    if (refused) {
      // It stays where it is, with the refused record next. When it used up a buffer on the way,
      // its fetcher may fetch it again as soon as there is room, rather than once it runs dry: a
      // poll that takes a message at a time would otherwise leave it without rows in flight.
      if (gaveUp && scanner != nullptr && scanner->TryLock()) {
        const bool room = scanner->fill().has_room();
        scanner->Unlock();
        if (room) ActivateOnFetcher(buffer);
      }
      continue;
    }
    RemoveFeedFromHasDataList(*buffer);
    bool moreData = false;
    bool canFetch = false;
    if (scanner == nullptr) {
      canFetch = true;
    } else if (!scanner->TryLock()) {
      moreData = true;
      canFetch = true;
    } else {
      const Scanner::Fill fill = scanner->fill();
      scanner->Unlock();
      canFetch = fill.has_room();
      moreData = fill.buffered_responses > 0 || fill.unread_rows;
      if (!moreData && eofRecords && fill.empty_scans > 0 &&
          buffer->lastEOFOff_ < buffer->lastReadOff_) {
        VORN_DEBUG(StreamsListener,
                   "Feed Stream: [%s] Topic: [%s] feedid %d adding EOF with nemptyscans %d "
                   "lastEOFOff %lld",
                   partition.stream(), partition.topic(), partition.partition(), fill.empty_scans,
                   static_cast<long long>(buffer->lastEOFOff_));
        AddToFeedWithErrorList(*buffer, -1);
        buffer->lastEOFOff_ = buffer->lastReadOff_;
      }
    }
    if (canFetch) ActivateOnFetcher(buffer);
    if (moreData) {
      AddFeedToHasDataList(buffer);
    } else {
      VORN_DEBUG(StreamsListener,
                 "No data for Feed Stream: [%s] Topic: [%s] feedid %d to binding %p",
                 partition.stream(), partition.topic(), partition.partition(),
                 static_cast<void*>(buffer->bindings_.empty() ? nullptr : buffer->bindings_[0]));
      VORN_DEBUG(StreamsListener, "StartKey and lastreadoffset %s-%llx",
                 scanner != nullptr ? DumpPrintableString(scanner->start_key()) : std::string(),
                 static_cast<unsigned long long>(buffer->lastReadOff_));
    }
  }
  pass.clear();
  if (consumed > 0) ReleaseBufferMemClaim(consumed, false);
}

int Poller::AddScannedRow(ListenerResultSet& set, ListenerResultSetFeed& resultFeed,
                          FeedBuffer& buffer, const ScannedRow& row, bool* full, bool* stopped) {
  *stopped = false;
  auto* fetched = static_cast<FetchedRow*>(row.parsed);
  if (fetched == nullptr) return 0;
  const auto count = static_cast<int32_t>(fetched->messages.size());
  for (uint32_t i = fetched->next; i < fetched->messages.size(); ++i) {
    const int64_t offset = fetched->OffsetOf(i);
    if (offset < buffer.startOffset_ ||
        (buffer.lastReadOff_ != FeedBuffer::kInvalidOffset && offset <= buffer.lastReadOff_)) {
      continue;
    }
    const FetchedMessage& m = fetched->messages[i];
    const int added = set.AddMessage(resultFeed,
                                     {.key = m.key,
                                      .value = m.value,
                                      .producer = fetched->producer,
                                      .offset = offset,
                                      .timestamp = m.timestamp,
                                      .timestampType = fetched->timestamp_type,
                                      .headers = m.headers,
                                      .enclosingRowOffset = fetched->first_offset,
                                      .enclosingRowNumMsgs = count},
                                     full);
    if (added != 0) {
      fetched->next = i;
      *stopped = true;
      return added;
    }
    buffer.lastReadTime_ = fetched->update_time;
    buffer.lastReadOff_ = offset;
  }
  fetched->next = static_cast<uint32_t>(fetched->messages.size());
  return 0;
}

void Poller::RestartScanner(MutexLock& lock, const std::shared_ptr<FeedBuffer>& buffer) {
  // A fetch in flight still writes into the scanner; the partition tries again at its next poll.
  if (buffer->listType_ == FeedBuffer::FeedsListTypeInFilling || !buffer->subscribed_) return;
  const auto fetcher =
      listener_.fetcherMap_.find({.client = &buffer->client(), .bindings = buffer->bindings_});
  if (fetcher != listener_.fetcherMap_.end()) fetcher->second->RemoveFeedFromAllLists(*buffer);
  buffer->ReleaseScanner(lock);
  if (buffer->lastReadOff_ != FeedBuffer::kInvalidOffset) {
    buffer->startOffset_ = std::max(buffer->startOffset_, buffer->lastReadOff_ + 1);
  }
  // The scan has no error until it meets one again.
  if (const Status made = buffer->InitNewScanner(); !made.ok()) {
    VORN_ERROR(StreamsListener, "StreamName:[%s] TopicName:[%s] TopicFeedId %d restart failed %s",
               buffer->topic_feed().stream(), buffer->topic_feed().topic(),
               buffer->topic_feed().partition(), ErrorText(made));
    return;
  }
  const auto again =
      listener_.fetcherMap_.find({.client = &buffer->client(), .bindings = buffer->bindings_});
  if (again != listener_.fetcherMap_.end()) again->second->ActivateAndAddToActiveFeeds(buffer);
}

void Poller::ActivateOnFetcher(const std::shared_ptr<FeedBuffer>& buffer) {
  const auto fetcher =
      listener_.fetcherMap_.find({.client = &buffer->client(), .bindings = buffer->bindings_});
  if (fetcher != listener_.fetcherMap_.end()) fetcher->second->AddToActiveFeeds(buffer);
}

void Poller::AddFeedToHasDataList(const std::shared_ptr<FeedBuffer>& feed) {
  if (!feed->subscribed_ || !feed->pollingEnabled_ || feed->inHasDataList_) return;
  listener_.hasData_.push_back(feed);
  feed->inHasDataList_ = true;
}

void Poller::RemoveFeedFromHasDataList(FeedBuffer& feed) {
  if (!feed.inHasDataList_) return;
  std::erase_if(listener_.hasData_, [&](const auto& queued) { return queued.get() == &feed; });
  feed.inHasDataList_ = false;
}

void Poller::AddToFeedWithErrorList(FeedBuffer& feed, int code) {
  if (code != EACCES && code != -1) return;
  const QuorelTopicFeed& partition = feed.topic_feed();
  // The list's own append keeps its limit.
  listener_.fetchScheduler().AddTopicFeedToFeedWithErrorList(
      std::make_unique<QuorelTopicFeed>(partition.stream(), partition.topic(),
                                        partition.partition(), false),
      code);
}

void Poller::ReleaseBufferMemClaim(int64_t bytes, bool keepWaiting) {
  if (bytes == 0) return;
  VORN_DEBUG(StreamsListener, "curBufferMemoryInUse %d claimReturned %d",
             static_cast<int>(listener_.bufferMemoryInUse_), static_cast<int>(bytes));
  listener_.bufferMemoryInUse_ -= bytes;
  if (!keepWaiting) listener_.fetchScheduler().RestartWaitingWorkItems();
}

int Poller::CheckAndResetWakeup() {
  if (!listener_.wakeupRequested_) return 0;
  listener_.wakeupRequested_ = false;
  return EINTR;
}

void Poller::Wakeup() {
  const MutexLock lock(listener_.lock_);
  if (listener_.closed_) {
    VORN_ERROR(StreamsListener, "Wakeup failed as ListenerImpl is marked for close");
    return;
  }
  listener_.wakeupRequested_ = true;
  listener_.pollCond_.NotifyAll();
}

void Poller::AddToFreedBuffers(GivenUpBuffers chain) {
  for (std::unique_ptr<ScanAheadBuffer>& buffer : chain) {
    listener_.freedBuffers_.push_back(std::move(buffer));
  }
}

GivenUpBuffers Poller::GetFreedBuffers() { return std::exchange(listener_.freedBuffers_, {}); }

void Poller::ReleaseRbuf() {
  const MutexLock lock(listener_.lock_);
  listener_.deleteRequest_.reset();
}

int Poller::Pause(std::span<QuorelTopicFeed* const> feeds) {
  const MutexLock lock(listener_.lock_);
  listener_.partitionMap().DisablePolling(feeds, PartitionMap::kPause);
  return 0;
}

int Poller::Resume(std::span<QuorelTopicFeed* const> feeds) {
  const MutexLock lock(listener_.lock_);
  listener_.partitionMap().EnablePolling(feeds, PartitionMap::kResume);
  return 0;
}

void Poller::ReleaseMemForBufferList(MutexLock& lock) {
  GivenUpBuffers freed = GetFreedBuffers();
  lock.unlock();
  freed.clear();
  lock.lock();
}

int Poller::RunSubscriptionWork() { return listener_.subscriptionQueue().RunSubscriptionWork(); }

}  // namespace vorn::fs
