/*
 * Keeps the consumer's map from partition to feed buffer and places each subscribed buffer on a
 * message fetcher. A subscription opens the partition's stream, enters the buffer in the map and
 * hands it to the fetcher that has no binding; an unsubscription undoes this in reverse. A
 * buffer's subscribed_ and bindings_ together say which fetcher has it, so they change only along
 * with its place there. Stream opens and rebalance call-backs run with the lock released, so the
 * code looks partitions up again afterwards instead of keeping what it found before.
 */
#include "streams/consumer/partition_map.h"

#include <cerrno>

#include "base/trace.h"
#include "security/identity.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/fetch_scheduler.h"
#include "streams/consumer/listener.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/message_fetcher.h"

namespace vorn::fs {

namespace {

// A copy of a partition handle that the consumer owns, normalised.
std::unique_ptr<QuorelTopicFeed> CopyHandle(QuorelTopicFeed& partition) {
  partition.Normalize();
  const std::string& full = partition.full_name();
  // The full name is the stream, one separator and the topic, so the stream's length is what
  // remains: a full name of 9 characters with a topic of 4 gives 9 - 4 - 1 = 4.
  const auto topic = static_cast<uint32_t>(partition.topic().size());
  auto copy = std::make_unique<QuorelTopicFeed>(
      full, static_cast<uint32_t>(full.size()) - topic - 1, topic, partition.partition(),
      /*cache_send_buffer=*/false, partition.start_offset());
  copy->Normalize();
  return copy;
}

}  // namespace

template <typename Call>
void PartitionMap::RunCallback(MutexLock& lock, Call&& call) {
  // The id is stored before the lock is released and cleared after it is taken again, so a thread
  // that gets the lock during the call-back finds the id set. A default id matches no running
  // thread.
  listener_.rebalanceCallbackThread_.store(std::this_thread::get_id());
  lock.unlock();
  call();
  lock.lock();
  listener_.rebalanceCallbackThread_.store(std::thread::id());
}

int PartitionMap::SubscribeLockHeld(MutexLock& lock, Partitions partitions,
                                    const std::shared_ptr<ListenerTopicEntry>& entry,
                                    const std::shared_ptr<ListenerRebalanceCallback>& callback) {
  if (listener_.closed_) return EINVAL;
  for (QuorelTopicFeed* partition : partitions) {
    // Also skips a partition that stands twice in the list, since its first turn entered it in the
    // map.
    if (LookupFeed(*partition) != nullptr) continue;
    VORN_INFO(StreamsListener, "Subscribing %s to topic %s partition %d", listener_.listenerId(),
              partition->full_name(), partition->partition());
    Result<std::shared_ptr<FeedBuffer>> made =
        CreateNewFeedBuffer(lock, *partition, entry, std::nullopt);
    if (!made.ok()) {
      VORN_ERROR(StreamsListener, "CreateNewFeedBuffer failed with err:%lld",
                 static_cast<long long>(made.code()));
      return made.code();
    }
    // The open released the lock: another subscription may have entered the partition meanwhile.
    if (LookupFeed(*partition) != nullptr) continue;
    AddFeedBufferToSubscriptionMap(*made, std::nullopt);
  }
  if (callback == nullptr) return 0;
  // The partitions do not fetch while the application hears of them. Afterwards only those that
  // were not paused before and that the call-back left unpaused fetch again.
  DisablePolling(partitions, kNoMark);
  // The call-back gets the whole list, including partitions that were in the map already.
  RunCallback(lock, [&] { callback->DoPartitionAssignCallback(partitions); });
  for (QuorelTopicFeed* partition : partitions) {
    // Looked up anew, because the call-back ran without the lock and the partition may have left
    // the map.
    const std::shared_ptr<FeedBuffer> buffer = LookupFeed(*partition);
    if (buffer == nullptr || buffer->paused_) continue;
    QuorelTopicFeed* const one[] = {partition};
    EnablePolling(one, kNoMark);
  }
  return 0;
}

int PartitionMap::UnsubscribeLockHeld(MutexLock& lock, Partitions partitions,
                                      const std::shared_ptr<ListenerRebalanceCallback>& callback) {
  if (listener_.closed_ && !listener_.revokingOnClose_) return EINVAL;
  if (callback != nullptr) {
    // Runs before the removal, so the partitions are still in the map while the application hears
    // of their revocation.
    RunCallback(lock, [&] { callback->DoPartitionRevokeCallback(partitions); });
  }
  for (QuorelTopicFeed* partition : partitions) {
    VORN_INFO(StreamsListener, "Unsubscribing %s from topic %s partition %d",
              listener_.listenerId(), partition->full_name(), partition->partition());
    RemoveFeedFromSubcriptionMap(lock, *partition);
  }
  return 0;
}

void PartitionMap::MarkFeedForUnsubscribe(Partitions partitions) {
  for (QuorelTopicFeed* partition : partitions) {
    const std::shared_ptr<FeedBuffer> buffer = LookupFeed(*partition);
    // A buffer marked earlier has subscribed_ false and is passed over, so marking twice does no
    // harm.
    if (buffer == nullptr || !buffer->subscribed_) continue;
    RemoveFeedFromMessageFetcherMap(*buffer);
  }
}

Result<std::shared_ptr<FeedBuffer>> PartitionMap::CreateNewFeedBuffer(
    MutexLock& lock, QuorelTopicFeed& partition, const std::shared_ptr<ListenerTopicEntry>& entry,
    std::optional<int64_t> startOffset) {
  std::unique_ptr<QuorelTopicFeed> handle = CopyHandle(partition);
  // The open works on the copied handle, not the caller's. The lock is held again on both
  // outcomes, so the caller gets an error with the lock held too.
  Result<StreamRef> stream = [&] {
    lock.unlock();
    ScopedIdentity as(listener_.identity());
    Result<StreamRef> opened = listener_.OpenStream(handle->stream(), /*cache=*/true);
    lock.lock();
    return opened;
  }();
  if (!stream.ok()) {
    VORN_ERROR(StreamsListener, "Error OpenStream");
    return stream.status();
  }
  return std::make_shared<FeedBuffer>(listener_, std::move(handle), *std::move(stream), entry,
                                      startOffset);
}

void PartitionMap::AddFeedBufferToSubscriptionMap(const std::shared_ptr<FeedBuffer>& buffer,
                                                  std::optional<int64_t> startOffset) {
  // The key points into the buffer itself, which the entry's shared pointer keeps alive for as
  // long as the entry stands.
  listener_.feedMap_.emplace(&buffer->topic_feed(), buffer);
  // This count is given back by DecRefCount in RemoveFeedFromSubcriptionMap.
  buffer->IncRefCount();
  buffer->subscribed_ = true;
  // Must match the empty bindings passed to LookupAndCreate below, since FetcherOf builds its key
  // from this field.
  buffer->bindings_.clear();
  MessageFetcher& fetcher = LookupAndCreate({}, buffer->client());
  if (startOffset.has_value()) {
    if (const Status made = buffer->InitNewScanner(); !made.ok()) {
      // The fetcher makes the scanner when it first asks for the partition's rows.
      VORN_ERROR(StreamsListener, "AddFeedBufferToSubscriptionMap could not make a scanner, %lld",
                 static_cast<long long>(made.code()));
    }
  }
  fetcher.AddFeed(buffer);
  VORN_DEBUG(StreamsListener, "Added feed %p", static_cast<void*>(buffer.get()));
}

MessageFetcher& PartitionMap::LookupAndCreate(const std::vector<RpcBinding*>& bindings,
                                              VorClient& client) {
  RpcBindingsAndVorClient key{.client = &client, .bindings = bindings};
  auto found = listener_.fetcherMap_.find(key);
  if (found != listener_.fetcherMap_.end()) return *found->second;
  auto fetcher = std::make_unique<MessageFetcher>(listener_, bindings, client);
  MessageFetcher& made = *fetcher;
  // Entered before the thread is started, which is given only the key. The map owns the fetcher
  // through a pointer, so the returned reference holds even if the map rearranges its entries.
  listener_.fetcherMap_.emplace(key, std::move(fetcher));
  listener_.fetchScheduler().StartFetcherThread(key);
  return made;
}

MessageFetcher* PartitionMap::FetcherOf(const FeedBuffer& buffer) const {
  // Without this check a buffer taken off its fetcher, whose bindings are cleared, would seem to
  // be on the fetcher without binding.
  if (!buffer.subscribed_) return nullptr;
  RpcBindingsAndVorClient key{.client = &buffer.client(), .bindings = buffer.bindings_};
  auto found = listener_.fetcherMap_.find(key);
  return found != listener_.fetcherMap_.end() ? found->second.get() : nullptr;
}

std::shared_ptr<FeedBuffer> PartitionMap::LookupFeed(QuorelTopicFeed& partition) const {
  partition.Normalize();
  auto found = listener_.feedMap_.find(&partition);
  return found != listener_.feedMap_.end() ? found->second : nullptr;
}

void PartitionMap::RemoveFeedFromMessageFetcherMap(FeedBuffer& buffer) {
  // The fetcher is found through subscribed_ and bindings_, so both are reset only after the
  // buffer has left it.
  if (MessageFetcher* fetcher = FetcherOf(buffer); fetcher != nullptr) {
    fetcher->RemoveFeedFromAllLists(buffer);
    fetcher->RemoveFeedFromHashMap(buffer);
  }
  buffer.subscribed_ = false;
  buffer.bindings_.clear();
}

void PartitionMap::RemoveFeedFromSubcriptionMap(MutexLock& lock, QuorelTopicFeed& partition) {
  // This shared pointer keeps the buffer, and the key inside it, alive through the erase and the
  // calls after it.
  const std::shared_ptr<FeedBuffer> buffer = LookupFeed(partition);
  if (buffer == nullptr) return;
  // False when MarkFeedForUnsubscribe has already taken the buffer off its fetcher; then only the
  // map entry is left to remove.
  if (buffer->subscribed_) RemoveFeedFromMessageFetcherMap(*buffer);
  VORN_DEBUG(StreamsListener, "Removing feed %p", static_cast<void*>(buffer.get()));
  listener_.feedMap_.erase(&buffer->topic_feed());
  // Comes last, once neither map nor fetcher has the buffer, because the call is given the lock
  // and may release it.
  buffer->DecRefCount(lock);
}

void PartitionMap::DisablePolling(Partitions partitions, EditPollContext context) {
  for (QuorelTopicFeed* partition : partitions) {
    const std::shared_ptr<FeedBuffer> buffer = LookupFeed(*partition);
    if (buffer == nullptr || !buffer->subscribed_) continue;
    if (MessageFetcher* fetcher = FetcherOf(*buffer); fetcher != nullptr) {
      fetcher->DisablePolling(*buffer);
    }
    // Only an application's pause is remembered; the stop around an assign call-back leaves the
    // mark as it was.
    if (context == kPause) buffer->paused_ = true;
  }
}

void PartitionMap::EnablePolling(Partitions partitions, EditPollContext context) {
  for (QuorelTopicFeed* partition : partitions) {
    const std::shared_ptr<FeedBuffer> buffer = LookupFeed(*partition);
    if (buffer == nullptr || !buffer->subscribed_) continue;
    if (MessageFetcher* fetcher = FetcherOf(*buffer); fetcher != nullptr) {
      fetcher->EnablePolling(buffer);
    }
    // The mark is not consulted here: with kNoMark a paused partition would fetch again while
    // still marked, so SubscribeLockHeld tests paused_ first.
    if (context == kResume) buffer->paused_ = false;
  }
}

int PartitionMap::GetAssignmentList(std::vector<std::unique_ptr<QuorelTopicFeed>>* out) {
  // Taken before the consumer's lock and, being declared first, let go after it.
  Listener::SubscriptionScope scope(listener_);
  MutexLock lock(listener_.lock_);
  if (listener_.closed_) {
    VORN_ERROR(StreamsListener, "GetAssignmentList failed as ListenerImpl is marked for close");
    return EINVAL;
  }
  out->clear();
  out->reserve(listener_.feedMap_.size());
  for (const auto& [handle, buffer] : listener_.feedMap_) {
    // Copies, so that the caller's handles stay valid after the buffers are gone.
    out->push_back(CopyHandle(buffer->topic_feed()));
  }
  return 0;
}

int PartitionMap::Paused(std::vector<std::unique_ptr<QuorelTopicFeed>>* out) {
  MutexLock lock(listener_.lock_);
  if (listener_.closed_) {
    VORN_ERROR(StreamsListener, "Paused failed as ListenerImpl is marked for close");
    return EINVAL;
  }
  for (const auto& [handle, buffer] : listener_.feedMap_) {
    // A paused partition that MarkFeedForUnsubscribe took off its fetcher is still listed, as it
    // keeps its mark and its map entry.
    if (buffer->paused_) out->push_back(CopyHandle(buffer->topic_feed()));
  }
  return 0;
}

}  // namespace vorn::fs
