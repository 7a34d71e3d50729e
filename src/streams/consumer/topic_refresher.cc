/*
 * Reads topic metadata rows and turns them into partition changes or into reports to call-backs.
 * Both uses go through ReadStreamTopics, which opens a stream, reads its topics in batches and
 * hands each outcome to ApplyMetadata or to the refreshers' own handler. The subscription half
 * changes the partition map at once or queues work for the meta server, as DirectRoad decides. The
 * refresher half runs on pending flags that a configuration sets and a pass clears. Its passes and
 * configurations take refresherLock_ before lock_; reads and call-backs run with lock_ released,
 * so Listener state can change across them.
 */
#include "streams/consumer/topic_refresher.h"

#include <algorithm>
#include <utility>

#include "base/trace.h"
#include "proto/quorelserver.pb.h"
#include "security/identity.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/partition_map.h"
#include "streams/consumer/subscriptions.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/topic_meta_rows.h"

namespace vorn::fs {
namespace {

// Compared with autooffsetreset in two places: to ask for last offsets with the metadata, and to
// start a newly appeared topic at its first offset.
constexpr int32_t kOffsetLatest = 1;

// The pointers are borrowed from entry.feeds, so they are good only until the entry clears its
// feeds. Code that revokes must use them before ClearFeeds.
std::vector<QuorelTopicFeed*> Handles(const ListenerTopicEntry& entry) {
  std::vector<QuorelTopicFeed*> handles;
  for (const std::unique_ptr<QuorelTopicFeed>& feed : entry.feeds) handles.push_back(feed.get());
  return handles;
}

std::span<QuorelTopicFeed* const> AsSpan(const std::vector<QuorelTopicFeed*>& feeds) {
  return {feeds.data(), feeds.size()};
}

// Whether a failed read of a topic means that it lost its partitions: the topic or its stream is
// gone or forbidden. Anything else passes, and the next refresh reads again.
bool Revokes(int error) { return error == ENOENT || error == EACCES; }

// Tells a topic refresher's call-back, when there is one, of `topics`, with the lock released.
template <typename Callback>
void TellTopics(MutexLock& lock, std::shared_ptr<Callback> callback,
                const std::vector<std::unique_ptr<QuorelTopicFeed>>& topics) {
  // Without a call-back the lock is not released at all, so nothing can change under the caller.
  if (callback == nullptr) return;
  std::vector<QuorelTopicFeed*> handles;
  for (const auto& handle : topics) handles.push_back(handle.get());
  // The handles belong to the caller's vector and the call-back is held by a shared pointer of its
  // own, so both outlive the time without the lock.
  lock.unlock();
  callback->DoUpdateTopicsCallback(AsSpan(handles));
  lock.lock();
}

std::string Normalized(std::string_view name) {
  // Stays an empty view if the call does not set it, and the result is then an empty string, which
  // is left to the pattern's validation.
  std::string_view normalized;
  (void)QuorelClient::GetNormalizedStreamName(name, &normalized);
  return std::string(normalized);
}

}  // namespace

// One topic's outcome of a metadata read.
struct TopicRefreshers::Read {
  // Points into the batch's entries in ReadStreamTopics, so it must not be kept after the apply
  // call returns.
  const QuorelTopicMetaEntry* meta;
  // 0 for a topic that was read. When the stream did not open, each of its topics carries the
  // open's error.
  int error;
  bool gone;                             // The stream did not open.
  std::span<const uint32_t> unanswered;  // Partitions whose last offset is not known.
};

TopicRefreshers::~TopicRefreshers() = default;

// Only a group member that subscribed by list or pattern, and was not assigned partitions, goes
// through the meta server. One of the three conditions failing is enough for the direct road.
bool TopicRefreshers::DirectRoad() const {
  return !listener_.hasGroup() ||
         !(listener_.subscribedByPattern_ || listener_.subscribedByList_) || listener_.assigned_;
}

// ---- The subscription road ----

void TopicRefreshers::RefreshStreamTopicSubscriptions(MutexLock& lock) {
  VORN_DEBUG(StreamsListener, "RefreshStreamTopicSubscriptions");
  StreamTopicLists table;
  // Decided once before the loop, so that all topics take the same road even if the consumer's
  // state changes while the partition map has the lock.
  const bool direct = DirectRoad();
  // The loop walks a copy of the shared pointers instead of topicMap_. It then does not depend on
  // the map staying as it is during the calls below, and each entry stays alive for its turn.
  std::vector<std::shared_ptr<ListenerTopicEntry>> entries;
  for (const auto& [name, entry] : listener_.topicMap_) entries.push_back(entry);
  VORN_DEBUG(StreamsListener, "RefreshStreamTopicSubscriptions: iterate topicnames");
  for (const std::shared_ptr<ListenerTopicEntry>& entry : entries) {
    VORN_DEBUG(StreamsListener, "RefreshStreamTopicSubscriptions: topic refresh %s",
               entry->fullName());
    const std::vector<QuorelTopicFeed*> handles = Handles(*entry);
    if (direct) {
      (void)listener_.partitionMap().UnsubscribeLockHeld(lock, AsSpan(handles),
                                                         listener_.rebalanceCallback_);
    } else {
      // The partitions stay until the meta server has confirmed.
      table[std::string(entry->streamName())].push_back(entry);
      listener_.partitionMap().MarkFeedForUnsubscribe(AsSpan(handles));
    }
    listener_.subscriptions().RemoveFromSubscriptionHashMap(*entry);
  }
  VORN_DEBUG(StreamsListener, "RefreshStreamTopicSubscriptions: Check for map size");
  // Empty on the direct road, where the partitions are gone already, and when nothing was
  // subscribed. Neither case needs work for the meta server.
  if (!table.empty()) {
    listener_.subscriptions().EnqueueSubscriptionWorkItem(
        lock, SubscriptionWorkItemType::kUnsubscribe, std::move(table));
  }
}

void TopicRefreshers::RefreshStreamTopicSubscriptions(MutexLock& lock,
                                                      SubscriptionWorkItemType type,
                                                      const std::string* stream) {
  VORN_DEBUG(StreamsListener, "RefreshStreamTopicSubscriptions: streamName %s, work item type %u",
             stream != nullptr ? *stream : std::string("(null)"), static_cast<unsigned>(type));
  // This comes before the table is built from topicMap_, so that topics the pattern newly matches
  // are refreshed in the same call.
  if (listener_.subscribedByPattern_) {
    VORN_DEBUG(StreamsListener, "RefreshStreamTopicSubscriptions: try regex %d", 1);
    if (listener_.regexSubscription_ != nullptr) {
      VORN_DEBUG(StreamsListener, "RefreshStreamTopicSubscriptions: has regex");
      listener_.subscriptions().FetchTopicsForRegexAndSubscribe(
          lock, *listener_.regexSubscription_, listener_.regexBlacklist_.get(), true);
    }
  }
  StreamTopicLists table;
  for (const auto& [name, entry] : listener_.topicMap_) {
    if (stream != nullptr && entry->streamName() != *stream) continue;
    VORN_DEBUG(StreamsListener, "RefreshStreamTopicSubscriptions: topic refresh %s",
               entry->fullName());
    table[std::string(entry->streamName())].push_back(entry);
  }
  if (table.empty()) {
    // Nothing is asked, so a poll that waits for the first answer must not wait.
    listener_.firstRefreshPending_ = false;
    listener_.firstRefreshCond_.NotifyAll();
    return;
  }
  // Asked only now because the pattern lookup above takes the lock holder and may have let other
  // calls in.
  if (DirectRoad()) {
    RefreshMetadataFromServer(lock, std::move(table));
  } else {
    listener_.subscriptions().EnqueueSubscriptionWorkItem(lock, type, std::move(table));
  }
}

void TopicRefreshers::RefreshTopicSubscriptions(MutexLock& lock, std::string_view stream) {
  // The copy gives the overload a string to point to, which also stays valid while the lock is
  // released.
  const std::string name(stream);
  RefreshStreamTopicSubscriptions(lock, SubscriptionWorkItemType::kRefresh, &name);
}

// Gives apply exactly one outcome for each topic, in list order, whether or not the stream opened.
// The lock is held again whenever apply runs, but apply may itself release it.
template <typename Apply>
void TopicRefreshers::ReadStreamTopics(MutexLock& lock, const std::string& stream,
                                       const TopicList& topics, bool with_last_seqs, Apply apply) {
  QuorelClient& client = listener_.streams();
  lock.unlock();
  Result<StreamRef> opened = [&] {
    const ScopedIdentity as(client.identity());
    return client.OpenStream(stream, true);
  }();
  lock.lock();
  int last = opened.ok() ? 0 : opened.status().code();
  // With kBatch at 100, a stream of 250 topics is read in rounds of 100, 100 and 50, starting at
  // 0, 100 and 200.
  for (size_t done = 0; done < topics.size(); done += kBatch) {
    const size_t count = std::min(kBatch, topics.size() - done);
    VORN_DEBUG(StreamsListener,
               "Refreshing topic meta entry for stream %s, numtopics %d, numTopicsProcessedSoFar "
               "%d, numTopicsBeingProcessed %d",
               stream, static_cast<int>(topics.size()), static_cast<int>(done),
               static_cast<int>(count));
    std::vector<QuorelTopicMetaEntry> entries(count);
    std::vector<TopicMetaRead> reads(count);
    // If the open failed, no lookup is made, but the loop below still runs and reports the open's
    // error for each topic.
    if (opened.ok()) {
      std::vector<std::string> keys;
      std::vector<std::string> names;
      for (size_t i = done; i < done + count; ++i) {
        // Names and keys are copied while the lock is held, so the lookup without the lock touches
        // no entry.
        names.emplace_back(topics[i]->topicName());
        keys.push_back(QuorelKeyFormat::EncodeTopicMetaKey(names.back()));
      }
      lock.unlock();
      {
        const ScopedIdentity as(client.identity());
        TopicMetaRows rows(client, **opened);
        (void)rows.LookupTopicMetaEntries(keys, names, with_last_seqs, entries, reads);
      }
      lock.lock();
    }
    for (size_t i = 0; i < count; ++i) {
      // The per-topic status decides, which is why the lookup's own result is dropped. The sign is
      // removed so that the comparisons with positive error codes work for either form.
      const int error = opened.ok() ? std::abs(reads[i].status) : last;
      if (error != 0) last = error;
      apply(topics[done + i], Read{&entries[i], error, !opened.ok(), reads[i].unanswered});
    }
  }
  if (opened.ok()) {
    // The stream is moved out of the result so that its ownership passes to CloseStream. The last
    // nonzero topic error goes with it, or 0 if there was none.
    StreamRef held = std::move(*opened);
    lock.unlock();
    client.CloseStream(std::move(held), last);
    lock.lock();
  }
}

void TopicRefreshers::RefreshMetadataFromServer(MutexLock& lock, StreamTopicLists table) {
  // Last offsets are asked for only when a new partition would start at the latest message.
  const bool latest = listener_.config().autooffsetreset == kOffsetLatest;
  for (const auto& [stream, topics] : table) {
    ReadStreamTopics(lock, stream, topics, latest,
                     [&](const std::shared_ptr<ListenerTopicEntry>& entry, const Read& read) {
                       ApplyMetadata(lock, entry, read);
                     });
  }
  // Set after all streams were tried, whatever their errors, so that a poll waiting for the first
  // refresh is not held up by a topic that failed.
  listener_.firstRefreshPending_ = false;
  listener_.firstRefreshCond_.NotifyAll();
}

// Handles errors first, then a deleted or remade topic, then growth. Partitions are subscribed
// only if the entry has more feeds after the update than before it, so repeating a read with the
// same metadata subscribes nothing.
void TopicRefreshers::ApplyMetadata(MutexLock& lock,
                                    const std::shared_ptr<ListenerTopicEntry>& entry,
                                    const Read& read) {
  const QuorelTopicMetaEntry& meta = *read.meta;
  const int error = read.error;
  // Taken before a reset can set topicUniq to 0. With 5 held and 7 read, the topic was made again;
  // with 0 held, it is simply new.
  const int32_t was = entry->topicUniq;
  if (error >= 1) {
    listener_.subscriptions().AddToFeedWithErrorList(entry->fullName(), entry->separatorPos(),
                                                     entry->separatorPos() + 1, 0, error);
  }
  if (error != 0) {
    // Only a topic or stream that is gone or forbidden loses its partitions and positions.
    if (!read.gone && !Revokes(error)) return;
    RevokeAndReset(lock, entry);
    listener_.subscriptions().AddToUnknownSubscriptionList(entry);
    return;
  }
  if (meta.isdeleted()) {
    RevokeAndReset(lock, entry);
    listener_.subscriptions().AddToUnknownSubscriptionList(entry);
  } else if (was != 0 && was != meta.topicuniq()) {
    // Made again under the same name. An entry that never held the topic has nothing to revoke.
    RevokeAndReset(lock, entry);
  }
  // Counted after a possible reset. A topic that grew from 4 to 6 partitions has 4 here, while a
  // remade one with 4 partitions has 0 and is subscribed afresh even though its count is
  // unchanged.
  const size_t before = entry->feeds.size();
  // Remembered now, because the update and the removal from the unknown list below could change
  // the flag.
  const bool appeared = entry->isOnUnknownList;
  entry->UpdateTopic(meta, false, read.unanswered);
  if (entry->feeds.size() <= before) return;
  // The topic appeared after the consumer had asked for it. Starting its new feeds, from index
  // `before` on, at the first offset keeps messages written before this refresh from being passed
  // over.
  if (appeared && listener_.config().autooffsetreset == kOffsetLatest)
    entry->StartNewFeedsAtFirstOffset(before);
  if (entry->isOnUnknownList) listener_.subscriptions().RemoveFromUnknownSubscriptionList(*entry);
  // Contains the feeds held earlier as well as the new ones, since the subscription is made for
  // the whole entry.
  const std::vector<QuorelTopicFeed*> handles = Handles(*entry);
  if (listener_.partitionMap().SubscribeLockHeld(lock, AsSpan(handles), entry,
                                                 listener_.rebalanceCallback_) == 0) {
    return;
  }
  // A failed subscription leaves the entry without feeds. The next successful read then counts
  // growth from 0 and tries again; with the feeds kept, it would see no growth and stop at the
  // check above.
  RevokeAndReset(lock, entry);
}

void TopicRefreshers::RevokeAndReset(MutexLock& lock,
                                     const std::shared_ptr<ListenerTopicEntry>& entry) {
  const std::vector<QuorelTopicFeed*> handles = Handles(*entry);
  // A topic that never had partitions here has nothing to revoke, and its caller hears nothing.
  if (!handles.empty()) {
    (void)listener_.partitionMap().UnsubscribeLockHeld(lock, AsSpan(handles),
                                                       listener_.rebalanceCallback_);
  }
  // 0 is the value that ApplyMetadata takes to mean that the entry holds no topic. The partitions
  // must be unsubscribed before ClearFeeds, because the handles point at the feeds.
  entry->topicUniq = 0;
  entry->updateSeqNum = 0;
  entry->ClearFeeds();
  entry->ResetCDCFields();
}

// ---- The topic refreshers ----

Status TopicRefreshers::StartThread() {
  // Both configurations call this, so a thread that runs already counts as success.
  if (thread_.joinable()) return Status::Ok();
  const Status started = thread_.Start("TopicRefresher", [this] { refreshTopicSubscriptionsPA(); });
  if (!started.ok()) {
    VORN_ERROR(StreamsListener, "Could not start topic refresher thread, err:%lld",
               static_cast<long long>(started.code()));
  }
  return started;
}

// The thread needs refresherLock_ and lock_ to see that the consumer is closed, so a caller that
// held either one would wait for ever.
void TopicRefreshers::JoinThread() { thread_.Join(); }

// Makes a pass, then sleeps until a configuration wakes it or the metadata's maximum age is over.
// closed_ is tested after each time the lock is taken, since a close can come in between.
void TopicRefreshers::refreshTopicSubscriptionsPA() {
  for (;;) {
    {
      const std::unique_lock outer(listener_.refresherLock_);
      MutexLock lock(listener_.lock_);
      if (listener_.closed_) return;
      RunPass(lock, nullptr);
    }
    // The wait holds lock_ alone. With refresherLock_ kept as well, a new configuration could not
    // get in until the wait timed out.
    MutexLock lock(listener_.lock_);
    if (listener_.closed_) return;
    // A configuration made since the pass has already sent its signal, and a wait would miss it.
    // The flags are read under the lock that the wait releases, so no such gap remains.
    if (listener_.regexRefreshPending_ || listener_.listRefreshPending_) continue;
    (void)listener_.topicRefresherCond_.WaitUntil(
        lock, Clock::After(Millis(listener_.config().metadatamaxage)));
  }
}

// refresherLock_ stays held through the whole pass, reads and call-backs included, so this pass
// cannot overlap one of the thread or a configuration.
void TopicRefreshers::RefreshTopicSubscriptionsPA(const std::string* stream) {
  const std::unique_lock outer(listener_.refresherLock_);
  MutexLock lock(listener_.lock_);
  RunPass(lock, stream);
}

// Pending configurations are served first and alone: with only the pattern pending, the list is
// not read. With nothing pending, both are checked as a periodic pass, which reports only changes.
void TopicRefreshers::RunPass(MutexLock& lock, const std::string* stream) {
  if (listener_.regexRefreshPending_) {
    listener_.periodicRefreshPass_ = false;
    UpdateRegexTopicSubscriptionsPA(lock);
    if (listener_.listRefreshPending_) UpdateListTopicSubscriptionsPA(lock, stream);
  } else if (listener_.listRefreshPending_) {
    UpdateListTopicSubscriptionsPA(lock, stream);
  } else {
    listener_.periodicRefreshPass_ = true;
    UpdateRegexTopicSubscriptionsPA(lock);
    UpdateListTopicSubscriptionsPA(lock, stream);
  }
  listener_.periodicRefreshPass_ = false;
}

std::unique_ptr<QuorelTopicFeed> TopicRefreshers::TopicHandle(const ListenerTopicEntry& entry,
                                                              int32_t partition) const {
  // A handle of its own, not one of entry.feeds, so it can be shown to the caller without the
  // lock. In "/stream:topic" the separator is at 7 and the topic name is 5 long.
  auto handle = std::make_unique<QuorelTopicFeed>(
      entry.fullName(), static_cast<uint32_t>(entry.separatorPos()),
      static_cast<uint32_t>(entry.topicName().size()), partition, false);
  handle->Normalize();
  return handle;
}

void TopicRefreshers::UpdateRegexTopicSubscriptionsPA(MutexLock& lock) {
  // Emptied even if no pattern is set, so that a removed pattern compares as an empty set and the
  // earlier topics count as changed.
  listener_.refresherTopicsScan_.clear();
  VORN_DEBUG(StreamsListener, "UpdateRegexTopicSubscriptions: try regex %d",
             listener_.regexRefresherSet_ ? 1 : 0);
  if (listener_.regexRefresherSet_ && listener_.refresherRegex_ != nullptr) {
    listener_.subscriptions().FetchTopicsForRegexAndSubscribe(
        lock, *listener_.refresherRegex_, listener_.refresherRegexBlacklist_.get(), false);
  }
  Listener::TopicTable& now = listener_.refresherTopics_;
  Listener::TopicTable& scan = listener_.refresherTopicsScan_;
  // Equal sizes and each old name found again mean equal sets. {a, b} against {a, c} has equal
  // sizes but fails on b. Only names are compared, not partitions.
  const bool same = now.size() == scan.size() &&
                    std::all_of(now.begin(), now.end(),
                                [&](const auto& topic) { return scan.contains(topic.first); });
  if (!same) now.swap(scan);
  // A new configuration is always answered, even with an unchanged or empty set.
  if ((!same && listener_.periodicRefreshPass_) || listener_.regexRefreshPending_) {
    VORN_DEBUG(StreamsListener, "UpdateRegexTopicSubscriptions: iterate topicnames");
    std::vector<std::unique_ptr<QuorelTopicFeed>> owned;
    for (const auto& [name, entry] : now) {
      VORN_DEBUG(StreamsListener, "UpdateRegexTopicSubscriptions: topic refresh %s", name);
      owned.push_back(TopicHandle(*entry, 0));
    }
    TellTopics(lock, listener_.refresherRegexCallback_, owned);
  }
  listener_.regexRefreshPending_ = false;
}

void TopicRefreshers::UpdateListTopicSubscriptionsPA(MutexLock& lock, const std::string* stream) {
  StreamTopicLists table;
  for (const auto& [name, entry] : listener_.refresherListTopics_) {
    if (stream != nullptr && entry->streamName() != *stream) continue;
    VORN_DEBUG(StreamsListener, "UpdateListTopicSubscriptions: topic refresh %s", name);
    table[std::string(entry->streamName())].push_back(entry);
  }
  std::vector<std::unique_ptr<QuorelTopicFeed>> found;
  bool changed = false;
  RefreshMetadataFromServerPA(lock, std::move(table), &found, &changed);
  // After a configuration the list is reported whatever was found. `found` has only the topics
  // that exist, so missing ones show by their absence.
  if (listener_.listRefreshPending_ || (changed && listener_.periodicRefreshPass_)) {
    TellTopics(lock, listener_.refresherListCallback_, found);
    listener_.listRefreshPending_ = false;
  }
}

void TopicRefreshers::RefreshMetadataFromServerPA(
    MutexLock& lock, StreamTopicLists table, std::vector<std::unique_ptr<QuorelTopicFeed>>* found,
    bool* changed) {
  // The same reset as in RevokeAndReset, without the unsubscription, because these entries were
  // never subscribed.
  const auto forget = [](ListenerTopicEntry& entry) {
    entry.topicUniq = 0;
    entry.updateSeqNum = 0;
    entry.ClearFeeds();
    entry.ResetCDCFields();
  };
  for (const auto& [stream, topics] : table) {
    ReadStreamTopics(lock, stream, topics, false,
                     [&](const std::shared_ptr<ListenerTopicEntry>& held, const Read& read) {
                       ListenerTopicEntry& entry = *held;
                       // A topic that stays missing sets `changed` at the first pass only, so the
                       // caller is not told again at each interval.
                       if (read.error != 0 || read.meta->isdeleted()) {
                         // The flag marks a topic that was missing at the last pass already.
                         if (!entry.isOnUnknownList) *changed = true;
                         forget(entry);
                         entry.isOnUnknownList = true;
                         if (read.error != 0) return;
                       }
                       if (entry.topicUniq != 0 && entry.topicUniq != read.meta->topicuniq())
                         forget(entry);
                       // Counted after a possible reset, so a remade topic counts as changed even
                       // with the same number of partitions.
                       const size_t before = entry.feeds.size();
                       entry.UpdateTopic(*read.meta, false);
                       if (entry.feeds.size() > before) *changed = true;
                       if (read.meta->isdeleted()) return;
                       entry.isOnUnknownList = false;
                       // The handle's partition field carries the partition count here, while the
                       // pattern refresher passes 0.
                       found->push_back(TopicHandle(entry, read.meta->feedids_size()));
                     });
  }
}

int TopicRefreshers::TopicRefresherRegex(std::optional<std::string_view> pattern,
                                         std::shared_ptr<TopicRefresherRegexCallback> callback,
                                         std::optional<std::string_view> blacklist) {
  const std::unique_lock outer(listener_.refresherLock_);
  MutexLock lock(listener_.lock_);
  if (listener_.closed_) {
    VORN_ERROR(StreamsListener, "subscribe failed as ListenerImpl is marked for close");
    return EINVAL;
  }
  // The thread may start before the configuration is complete, but it first waits for the locks
  // held here.
  if (const Status started = StartThread(); !started.ok()) return started.code();
  if (pattern.has_value()) {
    // Parsed into a local first, so that an invalid pattern returns its error and leaves the
    // earlier pattern in force.
    auto parsed = std::make_unique<RegexSubscription>(Normalized(*pattern));
    if (const int invalid = parsed->ParseAndValidate(); invalid != 0) return invalid;
    RemoveRegexPatternsPA();
    VORN_DEBUG(StreamsListener, "Added regex subscription for %s", parsed->text());
    listener_.refresherRegex_ = std::move(parsed);
    listener_.regexRefresherSet_ = true;
    if (blacklist.has_value()) {
      auto excluded = std::make_unique<RegexSubscription>(Normalized(*blacklist));
      if (excluded->ParseAndValidate() == 0) {  // An invalid one is dropped.
        VORN_DEBUG(StreamsListener, "Added regex blacklist subscription for %s", excluded->text());
        listener_.refresherRegexBlacklist_ = std::move(excluded);
      }
    }
  } else {
    RemoveRegexPatternsPA();
  }
  listener_.refresherRegexCallback_ = std::move(callback);
  // Set also when the pattern was removed: the new call-back, if there is one, then hears once of
  // an empty set.
  listener_.regexRefreshPending_ = true;
  listener_.topicRefresherCond_.NotifyAll();
  return 0;
}

int TopicRefreshers::TopicRefresherList(std::span<const std::string_view> names,
                                        std::shared_ptr<TopicRefresherListCallback> callback) {
  const std::unique_lock outer(listener_.refresherLock_);
  MutexLock lock(listener_.lock_);
  if (listener_.closed_) {
    VORN_ERROR(StreamsListener, "Subscribe failed as ListenerImpl is marked for close");
    return EINVAL;
  }
  if (const Status started = StartThread(); !started.ok()) return started.code();
  // The new list replaces the old one as a whole; names are not added to it.
  RemoveSubscriptionsPA(listener_.refresherListTopics_);
  for (size_t i = 0; i < names.size(); ++i) {
    VORN_DEBUG(StreamsListener, "subscribing to topic %s (%d/%d)", names[i], static_cast<int>(i),
               static_cast<int>(names.size()));
    const std::optional<std::string> name = Subscriptions::ValidTopicName(names[i]);
    if (!name.has_value()) {
      VORN_ERROR(StreamsListener, "Invalid stream/topic name %s, unable to subscribe", names[i]);
      // An invalid name is logged and skipped, and the call still returns 0 for the others.
      continue;
    }
    // Duplicates are found by the name that ValidTopicName returned, and the first one is kept.
    if (listener_.refresherListTopics_.contains(*name)) continue;
    listener_.refresherListTopics_.emplace(
        *name, std::make_shared<ListenerTopicEntry>(
                   *name, listener_.hasGroup() ? kTopicGroupSubscribed : kTopicSubscribed));
  }
  listener_.refresherListCallback_ = std::move(callback);
  listener_.listRefreshPending_ = true;
  listener_.topicRefresherCond_.NotifyAll();
  return 0;
}

// Leaves refresherTopics_ alone, since the next pass needs the earlier set to see what changed.
void TopicRefreshers::RemoveRegexPatternsPA() {
  listener_.refresherRegex_.reset();
  listener_.refresherRegexBlacklist_.reset();
  listener_.regexRefresherSet_ = false;
}

void TopicRefreshers::RemoveSubscriptionsPA(Listener::TopicTable& table) { table.clear(); }

}  // namespace vorn::fs
