#include "streams/consumer/subscription_queue.h"

#include <algorithm>
#include <utility>

#include "base/trace.h"
#include "file/io/write/write_queue.h"
#include "proto/quorelserver.pb.h"
#include "streams/consumer/heartbeats.h"
#include "streams/consumer/listener.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/partition_map.h"
#include "streams/consumer/poll.h"
#include "streams/consumer/positions.h"
#include "streams/consumer/subscriptions.h"
#include "streams/consumer/topic_refresher.h"
#include "streams/core/meta_server.h"

namespace vorn::fs {
namespace {

constexpr int32_t kOffsetLatest = 1;  // "auto.offset.reset" latest.

bool Sends(SubscriptionWorkItemType type) { return type != SubscriptionWorkItemType::kUpdate; }

std::span<QuorelTopicFeed* const> AsSpan(const std::vector<QuorelTopicFeed*>& feeds) {
  return {feeds.data(), feeds.size()};
}

}  // namespace

// ---- Work items ----

int SubscrWorkItem::DoWork() {
  Listener& listener = *listener_;
  bool closed = false;
  {
    const MutexLock lock(listener.lock_);
    closed = listener.closed_;
    // A wake-up of the poll that runs the item ends the run; the item waits for the next poll.
    if (!listener.asyncSubscriptionCallbacks()) {
      if (const int woken = listener.poller().CheckAndResetWakeup(); woken != 0) {
        queue_->scheduled_ = false;
        return woken;
      }
    }
  }
  int result = 0;
  if (!closed || type_ == SubscriptionWorkItemType::kUnsubscribe) {
    if (Sends(type_)) {
      result = ProcessSubscriptionRequest();
      if (result == 0) {
        ProcessUpdateWorkItems();
      } else {
        VORN_DEBUG(StreamsListener, "Got an err %d from ProcessSubscriptionRequest", result);
      }
    } else {
      ProcessUpdateWorkItems();
    }
    result = 0;
  } else {
    result = EINVAL;
  }
  const MutexLock lock(listener.lock_);
  if (type_ == SubscriptionWorkItemType::kSubscribe ||
      type_ == SubscriptionWorkItemType::kRefresh) {
    // Whatever the outcome, the first refresh of a new subscription is over once its work ran.
    listener.firstRefreshPending_ = false;
    listener.firstRefreshCond_.NotifyAll();
  }
  queue_->FreeWorkItem(this);  // Gone from here on.
  return result;
}

int SubscrWorkItem::ProcessSubscriptionRequest() {
  Listener& listener = *listener_;
  SubscriptionRequest request;
  {
    const MutexLock lock(listener.lock_);
    request.set_listenerid(listener.listenerId());
    request.set_listenergrpid(listener.groupId());
    request.set_clientpid(listener.pid());
    request.set_clientid(listener.clientId());
    VORN_DEBUG(StreamsListener, "Full rediscovery rpc %d for %s",
               type_ == SubscriptionWorkItemType::kRefresh ? 1 : 0, queue_->streamName());
    request.set_fullrediscovery(type_ == SubscriptionWorkItemType::kRefresh);
    for (const std::shared_ptr<ListenerTopicEntry>& entry : topicList_) {
      const std::string topic(entry->topicName());
      if (type_ == SubscriptionWorkItemType::kUnsubscribe) {
        VORN_DEBUG(StreamsListener, "sending unsubscription request for topic %s", topic);
        request.add_unsubscribetopics(topic);
      } else {
        VORN_DEBUG(StreamsListener, "sending subscription request for topic %s", topic);
        request.add_subscribetopics(topic);
      }
    }
  }
  SubscriptionResponse reply;
  const Status sent =
      QuorelSubscriptionRequest(listener.streams(), queue_->streamName(), request, &reply);

  const std::unique_lock outer(listener.subscriptionLock_);
  MutexLock lock(listener.lock_);
  if (listener.closed_) return sent.code();
  if (!sent.ok()) {
    VORN_DEBUG(StreamsListener,
               "Got a %d error from server, calling full rediscovery for  stream %s", sent.code(),
               queue_->streamName());
    if (type_ == SubscriptionWorkItemType::kRefresh) {
      for (const std::shared_ptr<ListenerTopicEntry>& entry : topicList_) {
        SetUpdateWorkItem(*entry, std::make_shared<SubscriptionUpdateWorkItem>(sent.code()));
      }
    } else {
      listener.topicRefreshers().RefreshTopicSubscriptions(lock, queue_->streamName());
    }
    return sent.code();
  }
  for (const TopicSubscription& subscription : reply.subscriptions()) {
    const auto match = std::find_if(topicList_.begin(), topicList_.end(), [&](const auto& entry) {
      return entry->topicName() == subscription.topic();
    });
    if (match == topicList_.end()) {
      VORN_ERROR(StreamsListener, "Server sent an unknown topic %s", subscription.topic());
      continue;
    }
    ListenerTopicEntry& entry = **match;
    if (entry.hasUpdateWorkItem != nullptr &&
        entry.hasUpdateWorkItem->updateSeq_ >= subscription.assignseqnum()) {
      continue;
    }
    VORN_DEBUG(StreamsListener, "Server assignSeqNum %ld, nFeeds %d",
               static_cast<long>(subscription.assignseqnum()), subscription.feedids_size());
    SetUpdateWorkItem(entry, std::make_shared<SubscriptionUpdateWorkItem>(subscription));
  }
  // A new member heartbeats too, not only one that rediscovered its streams. The stream's live
  // queue is the one registered, also when a poll runs this item from its snapshot.
  if (type_ == SubscriptionWorkItemType::kSubscribe ||
      type_ == SubscriptionWorkItemType::kRefresh) {
    const auto live = listener.subscrWorkQueues_.find(queue_->streamName());
    if (live != listener.subscrWorkQueues_.end()) {
      const std::shared_ptr<SubscrWorkQueue> registered = live->second;
      listener.subscriptions().UpdateStreamHeartbeatWI(lock, *registered);
    }
  }
  return 0;
}

void SubscrWorkItem::ProcessUpdateWorkItems() {
  Listener& listener = *listener_;
  {
    const std::unique_lock outer(listener.subscriptionLock_);
    MutexLock lock(listener.lock_);
    if (listener.closed_) return;
    for (const std::shared_ptr<ListenerTopicEntry>& entry : topicList_) {
      if (entry->hasUpdateWorkItem == nullptr) continue;
      ApplyUpdate(lock, entry);
      if (listener.closed_) return;
    }
  }
  if (type_ == SubscriptionWorkItemType::kUnsubscribe) return;

  SubscriptionUpdateAck ack;
  {
    const MutexLock lock(listener.lock_);
    ack.set_listenerid(listener.listenerId());
    ack.set_listenergrpid(listener.groupId());
    for (const std::shared_ptr<ListenerTopicEntry>& entry : topicList_) {
      TopicSubscription& applied = *ack.add_subscriptions();
      applied.set_topic(std::string(entry->topicName()));
      applied.set_assignseqnum(entry->updateSeqNum);
    }
  }
  if (QuorelSubscriptionAck(listener.streams(), queue_->streamName(), ack).ok()) return;
  // The server announces the assignment again, and it is applied again.
  const MutexLock lock(listener.lock_);
  for (const std::shared_ptr<ListenerTopicEntry>& entry : topicList_) entry->updateSeqNum = 0;
}

void SubscrWorkItem::ApplyUpdate(MutexLock& lock, const std::shared_ptr<ListenerTopicEntry>& held) {
  ListenerTopicEntry& entry = *held;
  Listener& listener = *listener_;
  VORN_DEBUG(StreamsListener, "%s:Processing for topic %s updateSeqNum %ld", listener.listenerId(),
             entry.fullName(), static_cast<long>(entry.hasUpdateWorkItem->updateSeq_));
  // A partition that was elsewhere goes before the update is applied, so that what the revoke
  // call-back commits of it carries the assignment number it was read under, which the cursor's
  // condition refuses; the update then gives it again, with a new feed that starts at the cursor.
  if (const std::vector<std::unique_ptr<QuorelTopicFeed>> restarted =
          TakeHeldElsewhere(lock, entry);
      !restarted.empty()) {
    std::vector<QuorelTopicFeed*> handles;
    for (const std::unique_ptr<QuorelTopicFeed>& feed : restarted) handles.push_back(feed.get());
    (void)listener.partitionMap().UnsubscribeLockHeld(lock, AsSpan(handles),
                                                      listener.rebalanceCallback_);
  }
  if (listener.closed_ || entry.hasUpdateWorkItem == nullptr) return;
  std::vector<QuorelTopicFeed*> added;
  std::vector<std::unique_ptr<QuorelTopicFeed>> removed;
  bool new_topic = false;
  const int error = UpdateTopicFromWorkItem(entry, &added, &removed, &new_topic);
  VORN_DEBUG(StreamsListener, "%s:Adding %d feeds and removing %d feeds. newTopic %d. err %d",
             listener.listenerId(), static_cast<int>(added.size()),
             static_cast<int>(removed.size()), new_topic ? 1 : 0, error);
  std::vector<QuorelTopicFeed*> gone;
  for (const std::unique_ptr<QuorelTopicFeed>& feed : removed) gone.push_back(feed.get());
  listener.partitionMap().DisablePolling(AsSpan(gone), PartitionMap::kNoMark);
  const std::shared_ptr<ListenerRebalanceCallback> callback = listener.rebalanceCallback_;
  if (listener.config().autooffsetreset == kOffsetLatest && new_topic) {
    // A topic made since the group subscribed holds only what was written for its readers: it is
    // read from its first message.
    for (QuorelTopicFeed* feed : added) feed->set_start_offset(0);
  } else if (listener.config().autooffsetreset == kOffsetLatest && !added.empty()) {
    const int32_t uniq = entry.topicUniq;
    lock.unlock();
    for (QuorelTopicFeed* feed : added) {
      int64_t last = 0;
      // The handle keeps the partition's newest offset, the one after its last, where reading
      // starts. A failed lookup leaves it unknown (-1), so that the start is asked for again.
      if (listener.positions().FindLastSeqNum(*feed, uniq, &last) == 0) {
        feed->set_start_offset(last + 1);
      }
    }
    lock.lock();
  }
  if (listener.closed_) return;
  if (!added.empty() || !gone.empty()) {
    (void)listener.partitionMap().UnsubscribeLockHeld(lock, AsSpan(gone), callback);
    (void)listener.partitionMap().SubscribeLockHeld(lock, AsSpan(added), held, callback);
  }
  if (error != 0) {
    listener.subscriptions().AddToUnknownSubscriptionList(held);
  } else if (entry.isOnUnknownList) {
    // The server knows the topic now: the unknown-topic pass need not ask for it again.
    listener.subscriptions().RemoveFromUnknownSubscriptionList(entry);
  }
}

// A member whose heartbeats failed, or were not sent, for longer than the coordinator waits loses
// its partitions there without hearing of it, and keeps reading them. Given them again under a
// later number, it cannot tell from the update; a cursor that a member stored under a number above
// the one this member last applied shows that the partition was elsewhere, and that its old feed's
// position says nothing of what the group has read. A cursor that cannot be read leaves the feed as
// it is.
std::vector<std::unique_ptr<QuorelTopicFeed>> SubscrWorkItem::TakeHeldElsewhere(
    MutexLock& lock, ListenerTopicEntry& entry) {
  std::vector<std::unique_ptr<QuorelTopicFeed>> taken;
  const SubscriptionUpdateWorkItem& update = *entry.hasUpdateWorkItem;
  const int64_t granted = entry.grantedSeqNum;
  // Only a member whose heartbeats lapsed since can have lost partitions unawares; the others
  // read no cursor here.
  const uint64_t lapses = entry.heartbeatLapsesAtGrant;
  if (update.error_ == 0) entry.heartbeatLapsesAtGrant = listener_->subscriberHeartbeatLapses_;
  if (update.error_ != 0 || granted == 0 || update.updateSeq_ <= granted ||
      lapses == listener_->subscriberHeartbeatLapses_) {
    return taken;
  }
  std::vector<int32_t> asked;
  for (const std::unique_ptr<QuorelTopicFeed>& feed : entry.feeds) {
    if (std::ranges::find(update.feedIds_, feed->partition()) != update.feedIds_.end()) {
      asked.push_back(feed->partition());
    }
  }
  if (asked.empty()) return taken;
  const int32_t uniq = entry.topicUniq;
  std::vector<int32_t> elsewhere;
  lock.unlock();
  for (const int32_t id : asked) {
    QuorelTopicFeed feed(entry.fullName(), entry.separatorPos(),
                         static_cast<uint32_t>(entry.topicName().size()), id, false, -1);
    int64_t offset = 0;
    int64_t storedBy = 0;
    if (listener_->positions().FetchCursor(feed, uniq, &offset, nullptr, &storedBy) == 0 &&
        storedBy > granted) {
      elsewhere.push_back(id);
    }
  }
  lock.lock();
  for (const int32_t id : elsewhere) {
    const auto held = std::ranges::find_if(
        entry.feeds, [id](const auto& feed) { return feed->partition() == id; });
    if (held == entry.feeds.end()) continue;
    VORN_INFO(StreamsListener,
              "%s: topic %s partition %d was with another member since assignment %ld; it "
              "starts again from its cursor",
              listener_->listenerId(), entry.fullName(), id, static_cast<long>(granted));
    taken.push_back(std::move(*held));
    entry.feeds.erase(held);
  }
  return taken;
}

// ---- Queues ----

Result<std::shared_ptr<SubscrWorkQueue>> SubscrWorkQueue::Create(Listener& listener,
                                                                 std::string_view stream) {
  Fid fid;
  VORN_TRY(listener.streams().WithStream(stream, true, [&](QuorelStreamInfo& info) {
    fid = info.fid();
    return Status::Ok();
  }));
  return std::make_shared<SubscrWorkQueue>(listener, std::string(stream), fid);
}

SubscrWorkQueue::SubscrWorkQueue(Listener& listener, std::string streamName, Fid fid)
    : listener_(listener), streamName_(std::move(streamName)), fid_(fid) {}

SubscrWorkQueue::~SubscrWorkQueue() = default;

void SubscrWorkQueue::AddWorkItem(std::unique_ptr<SubscrWorkItem> item) {
  ++listener_.pendingSubscrWorkItems_;
  item->queue_ = this;
  item->listener_ = &listener_;
  SubscrWorkItem& added = *item;
  items_.push_back(std::move(item));
  if (listener_.asyncSubscriptionCallbacks() && !scheduled_) {
    ScheduleWorkItem(added);
    return;
  }
  VORN_DEBUG(StreamsListener, "Listener %p Adding work item %p to queue, count %d",
             static_cast<void*>(&listener_), static_cast<void*>(&added),
             listener_.pendingSubscrWorkItems_);
}

void SubscrWorkQueue::ScheduleWorkItem(SubscrWorkItem& item) {
  VORN_DEBUG(StreamsListener, "ScheduleWorkItem: wi %p", static_cast<void*>(&item));
  scheduled_ = true;
  WriteQueue::Get().ScheduleAsyncRequest([&item] { DoSubscrWork(item); });
}

void SubscrWorkQueue::DoSubscrWork(SubscrWorkItem& item) { (void)item.DoWork(); }

void SubscrWorkQueue::FreeWorkItem(SubscrWorkItem* item) {
  std::unique_ptr<SubscrWorkItem> owned;
  const auto at = std::find_if(items_.begin(), items_.end(),
                               [&](const auto& held) { return held.get() == item; });
  if (at != items_.end()) {
    owned = std::move(*at);
    items_.erase(at);
  }
  DeleteThisWIAndActivateNextWI(item);
  if (listener_.pendingSubscrWorkItems_ > 0) --listener_.pendingSubscrWorkItems_;
  VORN_DEBUG(StreamsListener, "listener %p free wi %p count %d", static_cast<void*>(&listener_),
             static_cast<void*>(item), listener_.pendingSubscrWorkItems_);
  listener_.workItemDoneCond_.NotifyAll();
}

void SubscrWorkQueue::DeleteThisWIAndActivateNextWI(SubscrWorkItem* /*done*/) {
  scheduled_ = false;
  if (deleting_ || items_.empty() || !listener_.asyncSubscriptionCallbacks()) return;
  ScheduleWorkItem(*items_.front());
}

void SubscrWorkQueue::MoveWorkItems(SubscrWorkQueue& destination) {
  // An item that runs stays where it runs.
  const size_t first = scheduled_ && !items_.empty() ? 1 : 0;
  while (items_.size() > first) {
    std::unique_ptr<SubscrWorkItem> item = std::move(items_[first]);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(first));
    VORN_DEBUG(StreamsListener,
               "MoveWorkItems: dest workitem %p type %d topiclist %p parentq %p listener %p",
               static_cast<void*>(item.get()), static_cast<int>(item->type_),
               static_cast<const void*>(&item->topicList_), static_cast<void*>(&destination),
               static_cast<void*>(&listener_));
    item->queue_ = &destination;
    destination.items_.push_back(std::move(item));
  }
}

void SubscrWorkQueue::DeleteWorkQueue(MutexLock& lock) {
  deleting_ = true;
  listener_.workItemDoneCond_.Wait(lock, [this] { return !scheduled_; });
  VORN_DEBUG(StreamsListener, "deleting subsc Q for %s", streamName_);
  // What never ran is no longer pending.
  listener_.pendingSubscrWorkItems_ -=
      std::min<int32_t>(listener_.pendingSubscrWorkItems_, static_cast<int32_t>(items_.size()));
  items_.clear();
}

// ---- The poll's run ----

int SubscriptionWorkQueue::RunSubscriptionWork() {
  if (const int refused = snapshotPerSubscrWorkQMap(false); refused != 0) return refused;
  MutexLock lock(listener_.lock_);
  return runSubscriptionWorkItems(lock, false);
}

int SubscriptionWorkQueue::RunSubscriptionWorkItems(MutexLock& lock) {
  lock.unlock();  // The subscription lock comes first.
  (void)snapshotPerSubscrWorkQMap(true);
  lock.lock();
  return runSubscriptionWorkItems(lock, true);
}

int SubscriptionWorkQueue::snapshotPerSubscrWorkQMap(bool closing) {
  const std::unique_lock outer(listener_.subscriptionLock_);
  const MutexLock lock(listener_.lock_);
  if (!closing) {
    if (const int woken = listener_.poller().CheckAndResetWakeup(); woken != 0) return woken;
    if (listener_.closed_) {
      VORN_ERROR(StreamsListener, "Poll failed as ListenerImpl is marked for close");
      return EINVAL;
    }
  }
  for (const auto& [stream, live] : listener_.subscrWorkQueues_) {
    std::shared_ptr<SubscrWorkQueue>& snapshot = listener_.subscrWorkQueueSnapshot_[stream];
    if (snapshot == nullptr) {
      snapshot = std::make_shared<SubscrWorkQueue>(listener_, stream, live->fid());
    }
    live->MoveWorkItems(*snapshot);
  }
  return 0;
}

int SubscriptionWorkQueue::runSubscriptionWorkItems(MutexLock& lock, bool closing) {
  int first = 0;
  std::vector<std::shared_ptr<SubscrWorkQueue>> queues;
  for (const auto& [stream, queue] : listener_.subscrWorkQueueSnapshot_) queues.push_back(queue);
  for (const std::shared_ptr<SubscrWorkQueue>& queue : queues) {
    while (SubscrWorkItem* item = queue->Head()) {
      VORN_DEBUG(StreamsListener,
                 "Subscription running WorkItem wi %p type %d topicList %p parentQ %p listener %p "
                 "nleft %d",
                 static_cast<void*>(item), static_cast<int>(item->type()),
                 static_cast<const void*>(&item->topics()), static_cast<void*>(queue.get()),
                 static_cast<void*>(&listener_), listener_.pendingSubscrWorkItems_);
      queue->MarkBusy();
      lock.unlock();
      const int result = item->DoWork();  // Frees the item unless a wake-up keeps it.
      lock.lock();
      if (result == 0) continue;
      VORN_ERROR(StreamsListener, "listener %p error %d running workitem %p nleft %d",
                 static_cast<void*>(&listener_), result, static_cast<void*>(item),
                 listener_.pendingSubscrWorkItems_);
      if (!closing || result == EINTR) return result;
      if (first == 0) first = result;
    }
  }
  return first;
}

}  // namespace vorn::fs
