/*
 * Changes and records what a consumer reads: topics by list, topics by a pattern over one stream,
 * or partitions it assigns, with three flags on the listener keeping these ways apart. A
 * subscribing call takes subscriptionLock_, then lock_, drops the former subscription unless it
 * only adds partitions, fills topicMap_ or stores the pattern, and has the topic refreshers act on
 * it. For a pattern, a scan of topic-metadata rows turns matching keys into topic entries. Group
 * work goes to one queue per stream, tied to the heartbeat of that stream's meta server. The scan
 * and the lookups release lock_ while they run.
 */
#include "streams/consumer/subscriptions.h"

#include <algorithm>
#include <cerrno>

#include "base/arena.h"
#include "base/trace.h"
#include "proto/quorelserver.pb.h"
#include "security/identity.h"
#include "streams/consumer/heartbeats.h"
#include "streams/consumer/listener.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/partition_map.h"
#include "streams/consumer/subscription_queue.h"
#include "streams/consumer/topic_listing.h"
#include "streams/consumer/topic_refresher.h"
#include "streams/core/meta_server.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/quorel_topic_feed.h"
#include "streams/core/topic_full_name.h"
#include "streams/core/topic_meta_rows.h"
#include "table/core/table.h"
#include "table/json/json_codec.h"
#include "table/json/json_record.h"
#include "table/scan/scanner.h"

namespace vorn::fs {

namespace {

constexpr size_t kMaxFeedsWithError = 100;

// The text with the default cluster's prefix taken off.
std::string Normalized(std::string_view name) {
  std::string_view out;
  QuorelClient::GetNormalizedStreamName(name, &out);
  return std::string(out);
}

// The topic-entry key of a partition handle: its normalised stream, ':' and its topic.
std::string TopicKeyOf(QuorelTopicFeed& partition) {
  // Normalize comes first because normalized_stream is read next. Stream /s and topic t give /s:t,
  // the form AddTopics also uses for topicMap_, so LookupTopic finds both kinds of entry.
  partition.Normalize();
  std::string key(partition.normalized_stream());
  key.push_back(':');
  key.append(partition.topic());
  return key;
}

// The row's families as the shares of a JSON document.
std::vector<PerCFRowCol> SharesOf(const ScannedRow& row) {
  std::vector<PerCFRowCol> shares;
  // The families' bytes follow the key in one buffer, in the order of family_lens. With a key of
  // 10 bytes and lengths 4 and 6, the shares start at 10 and 14. They are views into row.bytes,
  // which must outlive them.
  uint64_t at = row.key_len;
  for (int i = 0; i < row.num_families; ++i) {
    const auto length = static_cast<uint64_t>(row.family_lens[i]);
    shares.push_back({.cfId = static_cast<uint32_t>(row.family_ids[i]),
                      .rowCol = std::string_view(row.bytes + at, length)});
    at += length;
  }
  return shares;
}

}  // namespace

// ---- Patterns ----

int RegexSubscription::ParseAndValidate() {
  // The colon is searched from the last slash on, so the stream path may have several parts:
  // /a/b:x.* has the slash at 2 and the colon at 4, which leaves /a/b and x.*. A slash in the
  // topic pattern hides the colon, and /s:a/b is refused.
  const size_t slash = text_.rfind('/');
  const size_t colon = slash == std::string::npos ? std::string::npos : text_.find(':', slash);
  // An empty stream part fails on the comparison with slash + 1: /:x has the slash at 0 and the
  // colon at 1. The test for npos stands ahead of the arithmetic that needs a real colon.
  const bool valid = text_.size() > 1 && text_[0] == '/' && colon != std::string::npos &&
                     colon > slash + 1 && text_.size() - colon - 1 >= 1 &&
                     text_.size() - colon - 1 <= kMaxTopicName &&
                     text_.compare(colon + 1, std::string::npos, ".") != 0 &&
                     text_.compare(colon + 1, std::string::npos, "..") != 0;
  if (!valid) {
    VORN_ERROR(StreamsListener, "RegexSubscription for %s failed with %d while checking full path",
               text_, EINVAL);
    return EINVAL;
  }
  // Has to be set before the next line, where topicPattern() cuts the text at it. Until a parse
  // succeeds, stream() is empty and topicPattern() merely skips the first character.
  separator_ = colon;
  rowKeyPattern_ = TopicMetaKeyPattern(topicPattern());
  return 0;
}

// Normalises before checking, so the text checked is the text returned. As it becomes the
// topicMap_ key, two spellings that normalise alike share one entry.
std::optional<std::string> Subscriptions::ValidTopicName(std::string_view name) {
  std::string full = Normalized(name);
  if (!CheckFullPathIsValid(full).ok()) return std::nullopt;
  return full;
}

// ---- Subscribing ----

int Subscriptions::RefuseTopics(bool fromPattern) const {
  // A list is refused after a pattern, but the scan that serves the pattern passes fromPattern and
  // gets through; an assignment refuses both. An earlier list is no obstacle, since a new list
  // replaces it.
  if (listener_.assigned_ || (listener_.subscribedByPattern_ && !fromPattern)) {
    VORN_ERROR(StreamsListener,
               "Can not subscribe to topics after subscribing to partitions (%d) or regex (%d/%d)",
               listener_.assigned_ ? 1 : 0, listener_.subscribedByPattern_ ? 1 : 0,
               fromPattern ? 1 : 0);
    return EINVAL;
  }
  return 0;
}

// UnsubscribeInternal acts only while subscribedByPattern_ is set, so callers change the flags
// after this call; with the flag cleared earlier, the old pattern and blacklist would stay in
// place. The flags themselves are left to the caller.
void Subscriptions::DropSubscription(MutexLock& lock) {
  UnsubscribeInternal(lock);
  listener_.topicRefreshers().RefreshStreamTopicSubscriptions(lock);
}

void Subscriptions::ReplaceRebalanceCallback(std::shared_ptr<ListenerRebalanceCallback> callback) {
  listener_.rebalanceCallback_ = std::move(callback);
  VORN_DEBUG(StreamsListener, "Setting callback %p",
             static_cast<void*>(listener_.rebalanceCallback_.get()));
}

void Subscriptions::AddTopics(std::span<const std::string_view> names) {
  const auto count = static_cast<int>(names.size());
  for (int i = 0; i < count; ++i) {
    VORN_DEBUG(StreamsListener, "subscribing to topic %s (%d/%d)", names[i], i, count);
    std::optional<std::string> full = ValidTopicName(names[i]);
    if (!full.has_value()) {
      VORN_ERROR(StreamsListener, "Invalid stream/topic name %s, unable to subscribe", names[i]);
      continue;
    }
    // A name already in the table, or given twice in the list, keeps its first entry and the state
    // gathered there. A pattern scan that finds known topics again therefore leaves them
    // untouched.
    if (LookupTopic(*full) != nullptr) continue;
    AddToSubscriptionHashMap(std::make_shared<ListenerTopicEntry>(
        *full, listener_.hasGroup() ? kTopicGroupSubscribed : kTopicSubscribed));
  }
}

int Subscriptions::SubscribeTopics(std::span<const std::string_view> names,
                                   std::shared_ptr<ListenerRebalanceCallback> callback) {
  if (listener_.OnRebalanceCallbackThread()) return EINVAL;
  std::shared_ptr<ListenerRebalanceCallback> old;  // Let go of with no lock held.
  std::unique_lock outer(listener_.subscriptionLock_);
  MutexLock lock(listener_.lock_);
  if (listener_.closed_) {
    VORN_ERROR(StreamsListener, "Subscribe failed as ListenerImpl is marked for close");
    return EINVAL;
  }
  if (const int refused = RefuseTopics(false); refused != 0) return refused;
  DropSubscription(lock);
  AddTopics(names);
  listener_.subscribedByList_ = true;
  old = std::move(listener_.rebalanceCallback_);
  ReplaceRebalanceCallback(std::move(callback));
  listener_.subscriptionChanged_ = true;
  // Set ahead of the refresh: EnqueueSubscriptionWorkItem clears it when a stream's queue cannot
  // be made, and setting it afterwards could undo that and leave a poll waiting for a first
  // assignment.
  listener_.firstRefreshPending_ = true;
  listener_.topicRefreshers().RefreshStreamTopicSubscriptions(
      lock, SubscriptionWorkItemType::kSubscribe, nullptr);
  return 0;
}

int Subscriptions::SubscribeTopicsFromPattern(std::span<const std::string_view> names) {
  if (listener_.closed_) {
    VORN_ERROR(StreamsListener, "Subscribe failed as ListenerImpl is marked for close");
    return EINVAL;
  }
  if (const int refused = RefuseTopics(true); refused != 0) return refused;
  AddTopics(names);
  return 0;
}

int Subscriptions::SubscribeRegex(std::string_view pattern,
                                  std::optional<std::string_view> blacklist,
                                  std::shared_ptr<ListenerRebalanceCallback> callback) {
  if (listener_.OnRebalanceCallbackThread()) return EINVAL;
  // Declared ahead of the locks, so it is destroyed after they are released, and the former
  // call-back's destructor, should this be its last hold, does not run under them.
  std::shared_ptr<ListenerRebalanceCallback> old;
  std::unique_lock outer(listener_.subscriptionLock_);
  MutexLock lock(listener_.lock_);
  if (listener_.closed_) {
    VORN_ERROR(StreamsListener, "subscribe failed as ListenerImpl is marked for close");
    return EINVAL;
  }
  if (listener_.subscribedByList_ || listener_.assigned_) {
    VORN_ERROR(StreamsListener,
               "Can not subscribe to regex after subscribing to topics (%d) or partitions (%d)",
               listener_.subscribedByList_ ? 1 : 0, listener_.assigned_ ? 1 : 0);
    return EINVAL;
  }
  // Both patterns are checked before anything changes: a blacklist that does not parse would
  // otherwise be dropped, and the topics it excludes read.
  auto subscription = std::make_unique<RegexSubscription>(Normalized(pattern));
  if (const int invalid = subscription->ParseAndValidate(); invalid != 0) return invalid;
  std::unique_ptr<RegexSubscription> excluded;
  if (blacklist.has_value()) {
    excluded = std::make_unique<RegexSubscription>(Normalized(*blacklist));
    if (const int invalid = excluded->ParseAndValidate(); invalid != 0) return invalid;
  }
  // Clears an earlier pattern's blacklist too. Without that, a new pattern given with no blacklist
  // would go on excluding the old topics, since regexBlacklist_ is written below only when one was
  // passed.
  DropSubscription(lock);
  VORN_DEBUG(StreamsListener, "Added regex subscription for %s", subscription->text());
  listener_.subscribedByPattern_ = true;
  listener_.regexSubscription_ = std::move(subscription);
  if (excluded != nullptr) {
    VORN_DEBUG(StreamsListener, "Added regex blacklist subscription for %s", excluded->text());
    listener_.regexBlacklist_ = std::move(excluded);
  }
  old = std::move(listener_.rebalanceCallback_);
  ReplaceRebalanceCallback(std::move(callback));
  listener_.subscriptionChanged_ = true;
  listener_.topicRefreshers().RefreshStreamTopicSubscriptions(
      lock, SubscriptionWorkItemType::kSubscribe, nullptr);
  return 0;
}

// Gathers the partitions by topic: each topic has one entry, whose explicitFeeds holds the
// partition numbers without repeats. With any mode but 0 an earlier entry is extended: /s:t
// holding 0 and 2, given 2 and 3, ends with 0, 2 and 3.
int Subscriptions::SubscribeFeeds(Partitions partitions, int mode) {
  if (listener_.OnRebalanceCallbackThread()) return EINVAL;
  std::shared_ptr<ListenerRebalanceCallback> old;
  std::unique_lock outer(listener_.subscriptionLock_);
  MutexLock lock(listener_.lock_);
  if (listener_.closed_) {
    VORN_ERROR(StreamsListener, "subscribe failed as ListenerImpl is marked for close");
    return EINVAL;
  }
  if (listener_.subscribedByList_ || listener_.subscribedByPattern_) {
    VORN_ERROR(StreamsListener,
               "Can not subscribe to partitions after subscribing to topics (%d) or regex (%d)",
               listener_.subscribedByList_ ? 1 : 0, listener_.subscribedByPattern_ ? 1 : 0);
    return EINVAL;
  }
  if (mode == 0) DropSubscription(lock);
  for (QuorelTopicFeed* partition : partitions) {
    const std::string key = TopicKeyOf(*partition);
    std::shared_ptr<ListenerTopicEntry> entry = LookupTopic(key);
    if (entry == nullptr) {
      entry = std::make_shared<ListenerTopicEntry>(key, kTopicAssigned);
      AddToSubscriptionHashMap(entry);
    }
    std::vector<int32_t>& ids = entry->explicitFeeds;
    if (std::find(ids.begin(), ids.end(), partition->partition()) == ids.end()) {
      ids.push_back(partition->partition());
    }
  }
  listener_.assigned_ = true;
  old = std::move(listener_.rebalanceCallback_);  // Assignments have no rebalance call-back.
  listener_.subscriptionChanged_ = true;
  listener_.topicRefreshers().RefreshStreamTopicSubscriptions(
      lock, SubscriptionWorkItemType::kSubscribe, nullptr);
  return 0;
}

int Subscriptions::Unsubscribe() {
  if (listener_.OnRebalanceCallbackThread()) return EINVAL;
  std::unique_lock outer(listener_.subscriptionLock_);
  MutexLock lock(listener_.lock_);
  if (listener_.closed_) {
    VORN_ERROR(StreamsListener, "Unsubscribe failed as ListenerImpl is marked for close");
    return EINVAL;
  }
  DropSubscription(lock);
  listener_.subscribedByList_ = false;
  listener_.assigned_ = false;
  listener_.subscribedByPattern_ = false;
  return 0;
}

// Handles each partition by itself, so one failure does not hold up the rest, and returns the
// first failure: outcomes 0, EACCES and EIO give EACCES. A partition that could not be dropped
// stays in its entry.
int Subscriptions::UnsubscribeFeeds(Partitions partitions) {
  if (listener_.OnRebalanceCallbackThread()) return EINVAL;
  std::unique_lock outer(listener_.subscriptionLock_);
  MutexLock lock(listener_.lock_);
  int result = 0;
  for (QuorelTopicFeed* partition : partitions) {
    const std::shared_ptr<ListenerTopicEntry> entry = LookupTopic(TopicKeyOf(*partition));
    if (entry == nullptr) continue;
    QuorelTopicFeed* const one[] = {partition};
    const int removed =
        listener_.partitionMap().UnsubscribeLockHeld(lock, one, listener_.rebalanceCallback_);
    if (removed != 0) {
      if (result == 0) result = removed;
      continue;
    }
    // The partition leaves the entry too, so that it can be assigned again and a later metadata
    // pass does not bring it back.
    const int32_t id = partition->partition();
    std::erase(entry->explicitFeeds, id);
    std::erase_if(entry->feeds, [id](const auto& feed) { return feed->partition() == id; });
  }
  return result;
}

void Subscriptions::UnsubscribeInternal(MutexLock& /*lock*/) {
  if (!listener_.subscribedByPattern_) return;
  listener_.regexSubscription_.reset();
  listener_.regexBlacklist_.reset();
}

// Copies the keys of topicMap_, so a pattern subscription lists the topics found so far, possibly
// none, and not the pattern text. On failure `names` is left as it was.
int Subscriptions::GetSubscriptionList(std::vector<std::string>* names) {
  Listener::SubscriptionScope scope(listener_);
  MutexLock lock(listener_.lock_);
  if (listener_.closed_) {
    VORN_ERROR(StreamsListener, "GetSubscriptionList failed as ListenerImpl is marked for close");
    return EINVAL;
  }
  if (!listener_.subscribedByList_ && !listener_.subscribedByPattern_) {
    VORN_ERROR(StreamsListener,
               "GetSubscriptionList failed as Listener does not have topic or regex subscription");
    return EINVAL;
  }
  names->clear();
  for (const auto& [name, entry] : listener_.topicMap_) names->push_back(name);
  return 0;
}

// ---- The topic tables ----

void Subscriptions::AddToSubscriptionHashMap(const std::shared_ptr<ListenerTopicEntry>& entry) {
  VORN_DEBUG(StreamsListener, "%s:Adding topic %s to topic hash map", listener_.listenerId(),
             entry->fullName());
  listener_.topicMap_.emplace(entry->fullName(), entry);
}

// The unknown list is dealt with first because that step writes to the entry, and the erase below
// may drop the last hold on it. A caller that uses the entry afterwards needs its own hold.
void Subscriptions::RemoveFromSubscriptionHashMap(ListenerTopicEntry& entry) {
  VORN_DEBUG(StreamsListener, "%s:Removing topic %s from topic hash  map", listener_.listenerId(),
             entry.fullName());
  if (entry.isOnUnknownList) RemoveFromUnknownSubscriptionList(entry);
  listener_.topicMap_.erase(entry.fullName());
}

std::shared_ptr<ListenerTopicEntry> Subscriptions::LookupTopic(std::string_view fullName) const {
  auto found = listener_.topicMap_.find(std::string(fullName));
  return found != listener_.topicMap_.end() ? found->second : nullptr;
}

// The flag follows the insertion: adding the same name again changes nothing, and
// RemoveFromSubscriptionHashMap relies on the flag to know whether this table needs cleaning too.
void Subscriptions::AddToUnknownSubscriptionList(const std::shared_ptr<ListenerTopicEntry>& entry) {
  if (listener_.unknownSubscriptions_.emplace(entry->fullName(), entry).second) {
    entry->isOnUnknownList = true;
  }
}

void Subscriptions::RemoveFromUnknownSubscriptionList(ListenerTopicEntry& entry) {
  entry.isOnUnknownList = false;
  listener_.unknownSubscriptions_.erase(entry.fullName());
}

void Subscriptions::AddToFeedWithErrorList(std::string_view fullName, uint32_t streamEnd,
                                           uint32_t topicStart, int32_t partition, int err) {
  // Other errors, and entries beyond the limit, are dropped without a trace line, which keeps the
  // list bounded however many partitions fail.
  if ((err != EACCES && err != -1) || listener_.feedsWithError_.size() >= kMaxFeedsWithError) {
    return;
  }
  // The topic reaches to the end of the name: in /s:abc it starts at 3 of 6 characters, so its
  // length is 3.
  const auto topicLength = static_cast<uint32_t>(fullName.size()) - topicStart;
  auto handle = std::make_unique<QuorelTopicFeed>(fullName, streamEnd, topicLength, partition,
                                                  /*cache_send_buffer=*/false);
  handle->Normalize();
  listener_.AddTopicFeedToFeedWithErrorList(std::move(handle), err);
}

// ---- The pattern scan ----

void Subscriptions::FetchTopicsForRegexAndSubscribe(MutexLock& lock,
                                                    const RegexSubscription& pattern,
                                                    const RegexSubscription* blacklist,
                                                    bool subscribe) {
  // What is needed from the two patterns is copied before the lock is released, since `pattern`
  // may be the listener's own object, which could be reset meanwhile. Neither argument is read
  // after that.
  const std::string stream(pattern.stream());
  const std::string text = pattern.text();
  const std::optional<std::string> excluded =
      blacklist != nullptr ? std::optional<std::string>(blacklist->rowKeyPattern()) : std::nullopt;
  const std::string rowKeys = pattern.rowKeyPattern();
  // The open, the scanner's start, each row read and its close run without lock_, so slow calls do
  // not hold up its other users; it is retaken before the topic tables are touched.
  lock.unlock();
  ScopedIdentity as(listener_.identity());
  Result<StreamRef> opened = listener_.OpenStream(stream, /*cache=*/true);
  lock.lock();
  if (!opened.ok()) {
    VORN_ERROR(StreamsListener, "Cannot get inode (err %d), cannot process regex subscription %s",
               opened.code(), text);
    return;
  }
  StreamRef info = *std::move(opened);
  VORN_DEBUG(StreamsListener, "Fetch topic for regex : %s", text);
  ScanOptions options;
  QuorelKeyFormat::EncodeTopicMetaBoundaries(&options.start_key, &options.stop_key);
  SetRegexFilter(&options, rowKeys, excluded.value_or(""));
  auto scanner = std::make_shared<Scanner>();
  lock.unlock();
  const Status started = scanner->Init(info->table(), std::move(options));
  lock.lock();
  // Carries the outcome to CloseStream. A failed start skips the loop but still goes through both
  // closes at the end, so the opened stream is handed back.
  int last = started.code();
  if (!started.ok()) {
    VORN_ERROR(StreamsListener,
               "Cannot initialize scanner (err %d), cannot process regex subscription %s",
               started.code(), text);
  }
  TopicMetaRows metaRows(listener_, *info);
  while (started.ok()) {
    ScannedRow row;
    int returned = 0;
    lock.unlock();
    const int read = scanner->Next(1, &row, &returned, nullptr);
    lock.lock();
    if (read != 0) {
      VORN_ERROR(StreamsListener, "Scanner failed to get a row with error %d", read);
      last = read;
      break;
    }
    if (returned == 0) break;
    std::string_view topic;
    if (!QuorelKeyFormat::DecodeTopicMetaKey(row.key(), &topic)) continue;
    const std::string fullName = stream + ":" + std::string(topic);
    VORN_DEBUG(StreamsListener, "Regex subscribe %s, found matching topic %s", text, fullName);
    if (subscribe) {
      const std::string_view names[] = {fullName};
      if (const int failed = SubscribeTopicsFromPattern(names); failed != 0) {
        VORN_ERROR(StreamsListener, "Regex %s subscribe for %s failed, error %d", text, fullName,
                   failed);
      }
      continue;
    }
    // The pattern topic refresher's road: live topics only.
    Arena arena;
    // The arena is made anew for each row, so a record's memory is gone before the next row and
    // does not grow with the number of topics.
    JsonRecord* record = JsonRecord::New(arena, row.key());
    const std::vector<PerCFRowCol> shares = SharesOf(row);
    // A row that does not decode ends the scan with EIO, while topics collected before it stay in
    // refresherTopicsScan_.
    if (!JsonCoDec::decode(arena, info->inode(), shares, *record).ok()) {
      last = EIO;
      break;
    }
    QuorelTopicMetaEntry meta;
    TopicMetaRead metaRead;
    if (!metaRows.JsonRecToTopicMeta(topic, *record, arena, false, &meta, &metaRead) ||
        meta.isdeleted()) {
      continue;
    }
    listener_.refresherTopicsScan_.emplace(
        fullName, std::make_shared<ListenerTopicEntry>(
                      fullName, listener_.hasGroup() ? kTopicGroupSubscribed : kTopicSubscribed));
  }
  lock.unlock();
  scanner->Close();
  lock.lock();
  listener_.CloseStream(std::move(info), last);
}

// ---- Group work ----

void Subscriptions::EnqueueSubscriptionWorkItem(MutexLock& lock, SubscriptionWorkItemType type,
                                                StreamTopicLists table) {
  // The lists of `table` are moved into the work items, which hold the topics from then on. Being
  // this call's own copy, the table can be walked across the unlocking below.
  VORN_DEBUG(StreamsListener, "EnqueueSubscriptionWorkItem");
  for (auto& [stream, topics] : table) {
    auto found = listener_.subscrWorkQueues_.find(stream);
    if (found == listener_.subscrWorkQueues_.end()) {
      // `found` cannot be used after this, as other threads may change the map. The emplace sets
      // it again and yields the existing queue when there is one, in which case the new one is
      // dropped.
      lock.unlock();
      Result<std::shared_ptr<SubscrWorkQueue>> made = SubscrWorkQueue::Create(listener_, stream);
      lock.lock();
      if (!made.ok()) {
        // The item goes with its holds; a poll waiting for the first assignment goes on.
        topics.clear();
        listener_.firstRefreshPending_ = false;
        listener_.firstRefreshCond_.NotifyAll();
        continue;
      }
      // Another pass may have made the queue while the lock was released.
      found = listener_.subscrWorkQueues_.emplace(stream, *std::move(made)).first;
    }
    VORN_DEBUG(StreamsListener, "Created wi with %d topics. type %d",
               static_cast<int>(topics.size()), static_cast<int>(type));
    found->second->AddWorkItem(std::make_unique<SubscrWorkItem>(type, std::move(topics)));
  }
  // One wake-up serves the whole table, after the last item is queued.
  if (!listener_.asyncSubscriptionCallbacks()) listener_.pollCond_.NotifyAll();
}

void Subscriptions::UpdateStreamHeartbeatWI(MutexLock& lock, SubscrWorkQueue& queue) {
  // A copy of the name, because `queue` may be gone by the time the lock is taken again.
  const std::string stream = queue.streamName();
  lock.unlock();
  ScopedIdentity as(listener_.identity());
  Result<RpcBinding*> binding = FindMetaServerBinding(listener_, stream);
  // A failed binding lookup becomes a failed open, so the one test below covers both, and *binding
  // is read only when it holds a value. On failure the queue keeps the heartbeat it had.
  Result<StreamRef> opened =
      binding.ok() ? listener_.OpenStream(stream, /*cache=*/true) : binding.status();
  lock.lock();
  if (!opened.ok()) return;
  StreamRef info = *std::move(opened);
  VorClient& client = info->client();
  auto live = listener_.subscrWorkQueues_.find(stream);
  // Compares the address alone, without reading the queue: if the map holds another queue for the
  // stream, or none, nothing is moved. The next condition reads `queue` only once this has passed.
  const bool current = live != listener_.subscrWorkQueues_.end() && live->second.get() == &queue;
  if (current && (queue.heartbeat_ == nullptr || queue.heartbeat_->binding() != *binding)) {
    if (queue.heartbeat_ != nullptr) queue.heartbeat_->RemoveStream(queue);
    const RpcBindingAndVorClient key{.client = &client, .binding = *binding};
    // Streams with the same client and binding share a heartbeat; one is created only when the
    // pair has none.
    auto found = listener_.subscriberHeartbeats_.find(key);
    std::shared_ptr<SubscriberHBWorkItem> heartbeat =
        found != listener_.subscriberHeartbeats_.end()
            ? found->second
            : SubscriberHBWorkItem::Create(listener_, *binding, client);
    heartbeat->AddStream(live->second);
  }
  // Reached when nothing was moved as well, so a successful open is matched by its close.
  listener_.CloseStream(std::move(info), 0);
}

}  // namespace vorn::fs
