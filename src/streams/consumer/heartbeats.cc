/*
 * Sends the consumer's heartbeats to its meta servers and acts on the answers. EnqueuHeartbeat
 * puts an item on the write queue, whose thread runs SendHeartbeat: the request is built under the
 * consumer's lock, exchanged without it, and the reply handled under it again before Done.
 * Subscription replies become update work for topics, or a refresh of a stream in error. Join
 * replies reach the application through HeartbeatWork. Both kinds share the failure count that
 * decides when to look the server side up again.
 */
#include "streams/consumer/heartbeats.h"

#include <utility>

#include "base/trace.h"
#include "file/io/write/write_queue.h"
#include "proto/quorelserver.pb.h"
#include "security/identity.h"
#include "streams/consumer/group_join.h"
#include "streams/consumer/listener.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/subscription_queue.h"
#include "streams/consumer/subscriptions.h"
#include "streams/consumer/topic_refresher.h"
#include "streams/core/stream_requests.h"

namespace vorn::fs {
namespace {

// Rediscoveries after the threshold are logged once every this many failures.
constexpr int32_t kLogEvery = 60;

}  // namespace

// ---- Common ----

bool MetaServerHBWorkItem::EnqueuHeartbeat() {
  // The flag stays set until Done, so a slow exchange makes later ticks skip this item instead of
  // piling up heartbeats.
  if (enqueued_) return false;
  enqueued_ = true;
  // The queued heartbeat holds the item until it has run.
  WriteQueue::Get().ScheduleAsyncRequest([self = shared_from_this()] { sendHeartbeat(*self); });
  return true;
}

void MetaServerHBWorkItem::sendHeartbeat(MetaServerHBWorkItem& item) { item.SendHeartbeat(); }

// SendHeartbeat has to end here on each path: a flag left set would block further heartbeats and
// keep the consumer's destructor waiting on the condition.
void MetaServerHBWorkItem::Done() {
  enqueued_ = false;
  if (listener_.closed_) listener_.workItemDoneCond_.NotifyAll();
}

// Tests the count from before this failure. With a threshold of 10, failures one to ten see 0 to 9
// and return false; the eleventh sees 10 and returns true, as do later ones until a success resets
// the count. ENOENT returns true at once.
bool MetaServerHBWorkItem::CountFailure(int error) {
  const int32_t before = missedHeartbeats_++;
  return error == ENOENT || before >= kMissedHBThreshold;
}

// ---- Subscriber heartbeats ----

std::shared_ptr<SubscriberHBWorkItem> SubscriberHBWorkItem::Create(Listener& listener,
                                                                   RpcBinding* binding,
                                                                   VorClient& client) {
  auto item = std::make_shared<SubscriberHBWorkItem>(listener, binding, client);
  listener.subscriberHeartbeats_[RpcBindingAndVorClient{&client, binding}] = item;
  return item;
}

// lastSent_ starts at creation, so a first heartbeat sent more than kHeartbeatLapse later already
// counts as a lapse.
SubscriberHBWorkItem::SubscriberHBWorkItem(Listener& listener, RpcBinding* binding,
                                           VorClient& client)
    : MetaServerHBWorkItem(listener, binding, client), lastSent_(Clock::Now()) {
  VORN_INFO(StreamsListener, "Created heartbeat WI for server %p", static_cast<void*>(binding));
}

SubscriberHBWorkItem::~SubscriberHBWorkItem() {
  deleting_ = true;
  VORN_INFO(StreamsListener, "Stopping heartbeats for server %p", static_cast<void*>(binding_));
  // The last holder may be a heartbeat that ran without the lock; the queues outlive the items.
  for (auto& [fid, queue] : streams_) {
    if (queue->heartbeat_ == this) queue->heartbeat_ = nullptr;
  }
}

// If the id is taken, the queue passed in is neither kept nor linked to this item, so the caller
// must go on with the one returned.
SubscrWorkQueue* SubscriberHBWorkItem::AddStream(const std::shared_ptr<SubscrWorkQueue>& queue) {
  const auto [at, added] = streams_.emplace(queue->fid(), queue);
  if (!added) return at->second.get();
  queue->heartbeat_ = this;
  return queue.get();
}

void SubscriberHBWorkItem::RemoveStream(SubscrWorkQueue& queue) {
  const auto at = streams_.find(queue.fid());
  // The address is compared too, so a second queue for the same table cannot take out the
  // registered one.
  if (at == streams_.end() || at->second.get() != &queue) return;
  queue.heartbeat_ = nullptr;
  streams_.erase(at);
  if (!streams_.empty() || deleting_) return;
  const auto entry =
      listener_.subscriberHeartbeats_.find(RpcBindingAndVorClient{client_, binding_});
  if (entry != listener_.subscriberHeartbeats_.end() && entry->second.get() == this) {
    listener_.subscriberHeartbeats_.erase(entry);  // May be the last holder but the caller's.
  }
}

void SubscriberHBWorkItem::SendHeartbeat() {
  // Held across the exchange, so that no subscription change overlaps the reply's application.
  const std::unique_lock outer(listener_.subscriptionLock_);
  // lock_ comes after subscriptionLock_, the order that Close and the metadata refresher use as
  // well, so they cannot deadlock.
  MutexLock lock(listener_.lock_);
  if (!listener_.closed_ && !streams_.empty()) {
    HeartbeatRequest request;
    request.set_listenerid(listener_.listenerId());
    request.set_listenergrpid(listener_.groupId());
    request.set_hbtype(HB_SUBSCRIPTION);
    for (const auto& [fid, queue] : streams_) fid.CopyTo(request.add_streamfids());
    const MonoTime sentAt = Clock::Now();
    // binding_ and client_ may be used unlocked during the exchange, because this class sets them
    // only at construction.
    lock.unlock();
    VORN_DEBUG(StreamsListener, "Sending heartbeat to server %p", static_cast<void*>(binding_));
    HeartbeatResponse reply;
    const Status sent = [&] {
      const ScopedIdentity as(listener_.identity());
      return QuorelHeartbeat(*client_, binding_, request, &reply);
    }();
    lock.lock();
    if (!sent.ok()) {
      VORN_DEBUG(StreamsListener, "Got a heartbeat error %d from server %p", sent.code(),
                 static_cast<void*>(binding_));
      CountLapse();
      const int32_t before = missedHeartbeats_;
      if (CountFailure(sent.code())) {
        // Repeated failures are logged when before is 10, 70, 130 and so on, though the refresh
        // below runs each time. ENOENT is logged every time.
        if (sent.code() == ENOENT || (before - kMissedHBThreshold) % kLogEvery == 0) {
          VORN_ERROR(StreamsListener,
                     "Running full rediscovery because server %p sent err %d and missHBs %d",
                     static_cast<void*>(binding_), sent.code(), before);
        }
        // The names are copied first because the refresh is handed the lock and might let streams_
        // change during the loop.
        std::vector<std::string> names;
        for (const auto& [fid, queue] : streams_) names.push_back(queue->streamName());
        for (const std::string& name : names) {
          VORN_DEBUG(StreamsListener, "Enqueueing a work item for stream %s", name);
          listener_.topicRefreshers().RefreshTopicSubscriptions(lock, name);
        }
      }
    } else {
      missedHeartbeats_ = 0;
      // Not sent in time (a poll that held the subscription lock, a late heartbeat thread), the
      // heartbeats before this one may have left the coordinator as silent as failed ones.
      if (sentAt - lastSent_ > kHeartbeatLapse) CountLapse();
      // Moves only on success, so after failures the gap reaches back to the last heartbeat that
      // got through.
      lastSent_ = sentAt;
      ApplyReply(lock, reply);
    }
  }
  Done();
}

void SubscriberHBWorkItem::CountLapse() { ++listener_.subscriberHeartbeatLapses_; }

// Gathers the changed topics of all streams into one batch, queued at the end. An unknown id or a
// stream in error affects only its own entry, and the loop goes on.
void SubscriberHBWorkItem::ApplyReply(MutexLock& lock, const HeartbeatResponse& reply) {
  StreamTopicLists work;
  for (const SubscriptionResponse& stream : reply.subscrresponses()) {
    const auto at = streams_.find(Fid::From(stream.fid()));
    if (at == streams_.end()) {
      VORN_ERROR(StreamsListener,
                 "Quorelserver sent subscription updates for an unknown stream. Fid %llu.%llu.%llu",
                 static_cast<unsigned long long>(stream.fid().cid()),
                 static_cast<unsigned long long>(stream.fid().cinum()),
                 static_cast<unsigned long long>(stream.fid().uniq()));
      continue;
    }
    const std::string name = at->second->streamName();
    if (stream.status() != 0) {
      VORN_DEBUG(StreamsListener, "Got stream err %d on hb response for stream %s", stream.status(),
                 name);
      listener_.topicRefreshers().RefreshTopicSubscriptions(lock, name);
      continue;
    }
    if (stream.subscriptions().empty()) continue;
    TopicList& topics = work[name];
    for (const TopicSubscription& subscription : stream.subscriptions()) {
      const auto entry = listener_.topicMap_.find(name + ":" + subscription.topic());
      if (entry == listener_.topicMap_.end()) continue;
      ListenerTopicEntry& topic = *entry->second;
      // The newest assignment wins: a waiting item with number 5 stays when 5 arrives and is
      // replaced by 6. The topic is queued either way, so the item that waits gets handled.
      if (topic.hasUpdateWorkItem == nullptr ||
          topic.hasUpdateWorkItem->updateSeq_ < subscription.assignseqnum()) {
        SetUpdateWorkItem(topic, std::make_shared<SubscriptionUpdateWorkItem>(subscription));
      }
      topics.push_back(entry->second);
    }
  }
  listener_.subscriptions().EnqueueSubscriptionWorkItem(lock, SubscriptionWorkItemType::kUpdate,
                                                        std::move(work));
}

// ---- Group heartbeats ----

JoinerHBWorkItem::JoinerHBWorkItem(Listener& listener, RpcBinding* binding, VorClient& client)
    : MetaServerHBWorkItem(listener, binding, client) {
  VORN_INFO(StreamsListener, "Created Joiner heartbeat WI for server %p",
            static_cast<void*>(binding));
}

void JoinerHBWorkItem::Repoint(RpcBinding* binding, VorClient& client) {
  binding_ = binding;
  client_ = &client;
}

bool JoinerHBWorkItem::NeedOnJoinNotification(int status) { return status == LEADER_ELECTED; }

bool JoinerHBWorkItem::NeedOnRejoinNotification(int status) {
  return status == ILLEGAL_GENERATION || status == UNKNOWN_MEMBER_ID ||
         status == REBALANCE_IN_PROGRESS;
}

void JoinerHBWorkItem::SendHeartbeat() {
  MutexLock lock(listener_.lock_);
  if (listener_.closed_) {
    // A closed member heartbeats no more, so the group gives its partitions to others.
    Done();
    return;
  }
  HeartbeatRequest request;
  request.set_listenerid(listener_.listenerId());
  request.set_listenergrpid(listener_.groupId());
  request.set_generation(listener_.joinGroupValue_);
  request.set_hbtype(HB_JOIN);
  // Copied under the lock, because Repoint may change both members while the exchange runs
  // unlocked.
  RpcBinding* binding = binding_;
  VorClient& client = *client_;
  lock.unlock();
  VORN_DEBUG(StreamsListener, "Sending heartbeat to server %p", static_cast<void*>(binding));
  HeartbeatResponse reply;
  const Status sent = [&] {
    const ScopedIdentity as(listener_.identity());
    return QuorelHeartbeat(client, binding, request, &reply);
  }();
  lock.lock();
  if (!sent.ok()) {
    VORN_DEBUG(StreamsListener, "Got a heartbeat error %d from server %p", sent.code(),
               static_cast<void*>(binding));
    // The lookup's result can be dropped: on failure the old target stays, and the next failure
    // that counts looks again.
    if (CountFailure(sent.code())) {
      (void)listener_.groupJoin().InitJoinerHBWorkItem(lock, GroupJoin::Lookup::kAskAgain);
    }
    if (sent.code() == ENOENT) {
      // The server forgot the member: the application joins again.
      JoinGroupInfo info = reply.joininfo();
      info.set_joinstatus(UNKNOWN_MEMBER_ID);
      CheckAndInvokeJoinCallback(lock, info);
    }
  } else {
    missedHeartbeats_ = 0;
    const JoinGroupInfo& info = reply.joininfo();
    if (info.joinstatus() == LEADER_ELECTED) listener_.joinGroupValue_ = info.generation();
    // The call-back runs before Done, so the item still counts as enqueued and no second heartbeat
    // overlaps the application's code.
    CheckAndInvokeJoinCallback(lock, info);
  }
  Done();
}

void JoinerHBWorkItem::CheckAndInvokeJoinCallback(MutexLock& lock, const JoinGroupInfo& info) {
  if (NeedOnJoinNotification(info.joinstatus())) {
    listener_.heartbeats().InvokeJoinCallback(lock, info, true);
  } else if (NeedOnRejoinNotification(info.joinstatus())) {
    listener_.heartbeats().InvokeJoinCallback(lock, info, false);
  }
}

void HeartbeatWork::InvokeJoinCallback(MutexLock& lock, const JoinGroupInfo& info, bool isJoin) {
  if (listener_.closed_ || listener_.joinCallback_ == nullptr) return;
  // Close may move joinCallback_ away while the call runs unlocked, so this copy keeps the
  // call-back alive.
  const std::shared_ptr<QuorelJoinCallback> callback = listener_.joinCallback_;
  lock.unlock();
  if (isJoin) {
    callback->OnJoin(info);
  } else {
    callback->OnRejoin(info);
  }
  // The caller gets its lock back, but the consumer may have been closed or changed meanwhile.
  lock.lock();
}

}  // namespace vorn::fs
