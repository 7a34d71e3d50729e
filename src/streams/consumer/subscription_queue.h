#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "dispatch/mutex.h"
#include "streams/consumer/subscription_update.h"

namespace vorn::fs {

class ListenerTopicEntry;
class Listener;
class QuorelTopicFeed;
class QuorelTopicMetaEntryTag;
class SubscrWorkQueue;
class SubscriberHBWorkItem;
class TopicSubscription;

// What a subscription work item does with its topics.
enum class SubscriptionWorkItemType : int32_t {
  kSubscribe = 0,    // Send them as subscriptions, then apply the answer.
  kUnsubscribe = 1,  // Send them as unsubscriptions, then apply pending updates.
  kRefresh = 2,      // Subscribe again as a rediscovery; then heartbeat the stream.
  kUpdate = 3,       // Apply the pending updates a heartbeat reply brought.
};

// Topic entries of one stream, each element a hold on its entry.
using TopicList = std::vector<std::shared_ptr<ListenerTopicEntry>>;
// A refresh's work: the topic entries of each stream, by stream name.
using StreamTopicLists = std::map<std::string, TopicList>;

// One piece of subscription work for one stream. It waits in its stream's queue, runs, and is gone;
// only a pending wake-up of a poll leaves it queued.
class SubscrWorkItem {
 public:
  SubscrWorkItem(SubscriptionWorkItemType type, TopicList topics)
      : type_(type), topicList_(std::move(topics)) {}

  SubscriptionWorkItemType type() const { return type_; }
  const TopicList& topics() const { return topicList_; }

  // Without any lock. Runs the item and frees it from its queue, which then starts its next item
  // in asynchronous mode. In synchronous mode a pending wake-up returns EINTR and leaves the item
  // at the head of its queue.
  int DoWork();

 private:
  friend class SubscrWorkQueue;

  // Sends the subscription; both of the consumer's locks are taken to apply the answer.
  int ProcessSubscriptionRequest();
  // Applies the topics' pending updates, then acknowledges them (not for an unsubscription).
  void ProcessUpdateWorkItems();
  // Applies one topic's pending update; both locks held.
  void ApplyUpdate(MutexLock& lock, const std::shared_ptr<ListenerTopicEntry>& entry);
  // Takes out of the entry the handles of the partitions it holds and is given again that were
  // with another member meanwhile; both locks held, `lock` released around the cursor reads.
  std::vector<std::unique_ptr<QuorelTopicFeed>> TakeHeldElsewhere(MutexLock& lock,
                                                                  ListenerTopicEntry& entry);

  SubscriptionWorkItemType type_;
  TopicList topicList_;
  SubscrWorkQueue* queue_ = nullptr;
  Listener* listener_ = nullptr;
};

// The subscription work of one stream, one item at a time and in order: on the write queue as soon
// as an item is added (asynchronous call-backs), or inside the next poll. Guarded by the consumer's
// lock.
class SubscrWorkQueue {
 public:
  // A queue for `stream`, keyed by its table's id: the id the meta server's heartbeat replies name
  // the stream by. Opens the stream as the consumer's identity.
  static Result<std::shared_ptr<SubscrWorkQueue>> Create(Listener& listener,
                                                         std::string_view stream);
  SubscrWorkQueue(Listener& listener, std::string streamName, Fid fid);
  ~SubscrWorkQueue();
  SubscrWorkQueue(const SubscrWorkQueue&) = delete;
  SubscrWorkQueue& operator=(const SubscrWorkQueue&) = delete;

  // Counts the item as pending; in asynchronous mode runs it at once when nothing runs.
  void AddWorkItem(std::unique_ptr<SubscrWorkItem> item);
  // Moves every waiting item, in order, to the end of `destination`.
  void MoveWorkItems(SubscrWorkQueue& destination);
  // The poll's run: the first waiting item, marked as running; null when none waits.
  SubscrWorkItem* Head() { return items_.empty() ? nullptr : items_.front().get(); }
  void MarkBusy() { scheduled_ = true; }
  bool scheduled() const { return scheduled_; }
  // Waits, releasing the lock, until no item runs; waiting items are dropped unrun.
  void DeleteWorkQueue(MutexLock& lock);

  const std::string& streamName() const { return streamName_; }
  const Fid& fid() const { return fid_; }

  // The subscriber heartbeat the stream is registered with, or none.
  SubscriberHBWorkItem* heartbeat_ = nullptr;

 private:
  friend class SubscrWorkItem;

  // The item that has run (`done`, the head in synchronous mode) leaves; the next one starts in
  // asynchronous mode.
  void DeleteThisWIAndActivateNextWI(SubscrWorkItem* done);
  void ScheduleWorkItem(SubscrWorkItem& item);
  // The write-queue job of an item.
  static void DoSubscrWork(SubscrWorkItem& item);
  // Frees the item after its run, lock held.
  void FreeWorkItem(SubscrWorkItem* item);

  Listener& listener_;
  const std::string streamName_;
  const Fid fid_;
  bool scheduled_ = false;
  bool deleting_ = false;
  std::deque<std::unique_ptr<SubscrWorkItem>> items_;  // The running one first, if any.
};

// The consumer's subscription work queues, as a poll runs them without asynchronous call-backs:
// it takes the waiting items over into snapshot queues, one per stream, and runs them in order on
// its own thread.
class SubscriptionWorkQueue {
 public:
  explicit SubscriptionWorkQueue(Listener& listener) : listener_(listener) {}
  SubscriptionWorkQueue(const SubscriptionWorkQueue&) = delete;
  SubscriptionWorkQueue& operator=(const SubscriptionWorkQueue&) = delete;

  // The poll's, without a lock: EINTR for a pending wake-up and EINVAL once closed, before
  // anything runs; else the first failure of an item, which ends the run (an item that met a
  // wake-up stays queued), or 0.
  int RunSubscriptionWork();
  // Close's, lock held and released while items run: every waiting item, the unsubscriptions that
  // Close queued included, past any failure; returns the first one.
  int RunSubscriptionWorkItems(MutexLock& lock);

 private:
  // Both locks taken: moves the live queues' items into the snapshot queues.
  int snapshotPerSubscrWorkQMap(bool closing);
  // Lock held, released around each item.
  int runSubscriptionWorkItems(MutexLock& lock, bool closing);

  Listener& listener_;
};

}  // namespace vorn::fs
