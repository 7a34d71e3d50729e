#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/status.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "dispatch/thread.h"
#include "dispatch/waiting_lock.h"
#include "streams/consumer/consumer_callbacks.h"
#include "streams/consumer/consumer_state.h"
#include "streams/core/quorel_client.h"
#include "streams/core/quorel_topic_feed.h"
#include "table/scan/scanner.h"

namespace vorn::fs {

class AsyncReqBuffer;
class Commits;
class ListenerTopicEntry;
class FeedBuffer;
class FetchScheduler;
class GroupJoin;
class HeartbeatWork;
class JoinerHBWorkItem;
class MessageFetcher;
class PartitionMap;
class Poller;
class Positions;
class RegexSubscription;
class RpcBinding;
class SubscrWorkQueue;
class SubscriberHBWorkItem;
class Subscriptions;
class SubscriptionWorkQueue;
class TopicListing;
class TopicRefreshers;
class VorClient;

// The deadline `ms` milliseconds from now; never for a time too long to count.
MonoTime DeadlineAfterMs(int64_t ms);

// The key of a consumer's fetchers: a server, as its binding list, and the client core it is
// reached through.
struct RpcBindingsAndVorClient {
  VorClient* client = nullptr;
  std::vector<RpcBinding*> bindings;

  bool operator==(const RpcBindingsAndVorClient& other) const = default;
};

// The key of a consumer's subscriber heartbeats: one meta-server binding and its client core.
struct RpcBindingAndVorClient {
  VorClient* client = nullptr;
  RpcBinding* binding = nullptr;

  bool operator==(const RpcBindingAndVorClient& other) const = default;
};

struct RpcBindingsAndVorClientHash {
  size_t operator()(const RpcBindingsAndVorClient& key) const;
};
struct RpcBindingAndVorClientHash {
  size_t operator()(const RpcBindingAndVorClient& key) const;
};

// Partition handles hashed and compared by the partition they name.
struct TopicFeedKeyHash {
  size_t operator()(const QuorelTopicFeed* feed) const { return feed->hash_code(); }
};
struct TopicFeedKeyEqual {
  bool operator()(const QuorelTopicFeed* a, const QuorelTopicFeed* b) const {
    return a->equals(*b);
  }
};

// A partition whose last fetch or subscription failed, and its error, until a poll reports it.
struct FeedWithError {
  std::unique_ptr<QuorelTopicFeed> feed;
  int error = 0;
};

// The stream consumer. One object serves one C handle or one Java consumer. It holds the consumer
// state that `lock_` guards and the per-subject parts that act on it (subscriptions, partition
// map, refreshers, positions, commits, poll, fetch scheduling, group joins, heartbeats and the
// subscription work queues), each made with a reference to it; its background threads; and the
// close and the destruction that follows it on a write-queue thread.
//
// Locks, outer to inner: `subscriptionLock_` or `refresherLock_` (held across exchanges), then
// `lock_` (never held across a request or a wait), then the client base's mutex, then a scanner's.
// Call-backs into the application run with `lock_` released.
class Listener final : public QuorelClient, public ConsumerState {
 public:
  // Null when the construction failed or there is no client core; the object made is then closed
  // and destroyed later, as every closed consumer is.
  static Listener* GetListener(const QuorelConfig* config, const IdentitySource& identity,
                               std::unique_ptr<ListenerCommitCallback> commitCallback, Status* err);

  Listener(const QuorelConfig* config, const IdentitySource& identity,
           std::unique_ptr<ListenerCommitCallback> commitCallback, Status* err);
  // Runs on a write-queue thread after Close; never called by a door.
  ~Listener() override;

  // Ends the consumer: makes the final commit when auto-commit is on, revokes the subscription,
  // releases the call-backs and schedules the destruction. INT64_MAX: no time limit; a negative
  // time-out sets none on the final commit and waits for no commit in flight. A second call does
  // nothing and returns null. After it the object belongs to the write queue; the job returned is
  // its destruction, which the caller may wait for.
  std::shared_ptr<const AsyncReqBuffer> Close(int64_t timeoutMs);

  // Queues one heartbeat on every subscriber heartbeat and on the group membership's.
  void Heartbeat();
  // Unless closed, waits on `cond` for up to `ms` milliseconds or until it is signalled. The
  // second form is for a caller that holds lock_ and tests nothing.
  void ConditionalWaitMS(int64_t ms, Condition& cond);
  void ConditionalWaitMSLockHeld(MutexLock& lock, int64_t ms, Condition& cond);

  // Opens `stream` for a listing's scan, acting as the caller's installed identity; a failure is
  // traced with the stream's name and returned.
  Result<StreamRef> OpenStreamToList(std::string_view stream);

  // Whether the calling thread runs a rebalance call-back, with subscriptionLock_ held for it.
  bool OnRebalanceCallbackThread() const {
    return rebalanceCallbackThread_.load() == std::this_thread::get_id();
  }
  // Holds subscriptionLock_ for a query or a move of positions, unless the calling thread runs a
  // rebalance call-back and holds it already.
  class SubscriptionScope {
   public:
    explicit SubscriptionScope(Listener& listener);
    ~SubscriptionScope();
    SubscriptionScope(const SubscriptionScope&) = delete;
    SubscriptionScope& operator=(const SubscriptionScope&) = delete;

   private:
    Listener& listener_;
    const bool owns_;
  };

  // ---- ConsumerState ----
  Mutex& lock() override { return lock_; }
  QuorelClient& streams() override { return *this; }
  const QuorelConfig& config() const override { return QuorelClient::config(); }
  std::string listener_id() const override { return listenerId_; }
  void AddFeedToHasDataList(const std::shared_ptr<FeedBuffer>& feed) override;
  void RemoveFeedFromHasDataList(FeedBuffer& feed) override;
  size_t FeedsWithErrorCount() const override { return feedsWithError_.size(); }
  void AddTopicFeedToFeedWithErrorList(std::unique_ptr<QuorelTopicFeed> feed, int error) override;
  void BroadcastPoll() override { pollCond_.NotifyAll(); }
  void RowsArriving() override {
    ++rowsArriving_;
    pollCond_.NotifyAll();
  }
  void RowsArrived() override { --rowsArriving_; }
  void ScheduleMessageFetcherHelper(MessageFetcher& fetcher) override;
  void RetryFeedsAndMoveToCorrectFetcher(MessageFetcher& fetcher,
                                         std::vector<std::shared_ptr<FeedBuffer>> feeds) override;
  void ReleaseBufferMemClaim(int64_t bytes, bool wake) override;
  int GetStartOffset(FeedBuffer& feed, int64_t* offset) override;
  int FindLastSeqNum(const QuorelTopicFeed& feed, int32_t uniq, int64_t* last) override;

  // ---- The parts ----
  Subscriptions& subscriptions() { return *subscriptions_; }
  PartitionMap& partitionMap() { return *partitionMap_; }
  TopicRefreshers& topicRefreshers() { return *topicRefreshers_; }
  TopicListing& topicListing() { return *topicListing_; }
  Positions& positions() { return *positions_; }
  Commits& commits() { return *commits_; }
  Poller& poller() { return *poller_; }
  FetchScheduler& fetchScheduler() { return *fetchScheduler_; }
  GroupJoin& groupJoin() { return *groupJoin_; }
  HeartbeatWork& heartbeats() { return *heartbeats_; }
  SubscriptionWorkQueue& subscriptionQueue() { return *subscriptionQueue_; }

  // ---- Identity and settings, fixed at construction (but the listener id) ----
  const std::string& clientId() const { return clientId_; }
  uint64_t clientIdHash() const { return clientIdHash_; }
  const std::string& listenerId() const { return listenerId_; }        // Under lock_.
  void setListenerId(std::string id) { listenerId_ = std::move(id); }  // Under lock_.
  int32_t pid() const { return pid_; }
  bool hasGroup() const { return !groupId_.empty(); }
  const std::string& groupId() const { return groupId_; }
  bool asyncSubscriptionCallbacks() const { return asyncSubscriptionCallbacks_; }

  // ---- State guarded by lock_ (the members the parts share) ----
  Mutex lock_;
  WaitingLock subscriptionLock_;  // Outer lock of subscription changes and the metadata refresh.
  WaitingLock refresherLock_;     // Outer lock of the topic refreshers.

  Condition commitCond_;          // Auto-commit sleep; commit done; close.
  Condition threadWakeCond_;      // Refresher, heartbeat and unknown-topic sleeps; close.
  Condition pollCond_;            // A waiting poll; wake-up, fetch progress, new subscription work.
  Condition workItemDoneCond_;    // A heartbeat or subscription work item finished.
  Condition firstRefreshCond_;    // firstRefreshPending_ cleared.
  Condition topicRefresherCond_;  // Topic-refresher sleep; refresher calls and close.

  std::shared_ptr<ListenerRebalanceCallback> rebalanceCallback_;
  std::shared_ptr<TopicRefresherRegexCallback> refresherRegexCallback_;
  std::shared_ptr<TopicRefresherListCallback> refresherListCallback_;
  std::shared_ptr<QuorelJoinCallback> joinCallback_;
  std::unique_ptr<ListenerCommitCallback> commitCallback_;  // The default one; may be null.

  int32_t pendingCommits_ = 0;  // Commits in flight; close and destruction wait for 0.

  // One fetcher per server and client core.
  std::unordered_map<RpcBindingsAndVorClient, std::unique_ptr<MessageFetcher>,
                     RpcBindingsAndVorClientHash>
      fetcherMap_;
  // The subscription map: one feed buffer per partition read, keyed by the buffer's own handle.
  std::unordered_map<const QuorelTopicFeed*, std::shared_ptr<FeedBuffer>, TopicFeedKeyHash,
                     TopicFeedKeyEqual>
      feedMap_;
  // Topics by full name (stream:topic).
  using TopicTable = std::unordered_map<std::string, std::shared_ptr<ListenerTopicEntry>>;
  TopicTable topicMap_;
  TopicTable refresherTopics_;       // Last found by the pattern topic refresher.
  TopicTable refresherTopicsScan_;   // Filled by its next scan.
  TopicTable refresherListTopics_;   // Of the list topic refresher.
  TopicTable unknownSubscriptions_;  // Subscribed topics that do not exist yet.

  std::unique_ptr<RegexSubscription> regexSubscription_;
  std::unique_ptr<RegexSubscription> regexBlacklist_;
  std::unique_ptr<RegexSubscription> refresherRegex_;
  std::unique_ptr<RegexSubscription> refresherRegexBlacklist_;

  // Subscription work queues by stream name: the live ones, and those a poll took over to run.
  std::unordered_map<std::string, std::shared_ptr<SubscrWorkQueue>> subscrWorkQueues_;
  std::unordered_map<std::string, std::shared_ptr<SubscrWorkQueue>> subscrWorkQueueSnapshot_;
  int32_t pendingSubscrWorkItems_ = 0;

  std::unordered_map<RpcBindingAndVorClient, std::shared_ptr<SubscriberHBWorkItem>,
                     RpcBindingAndVorClientHash>
      subscriberHeartbeats_;
  // Lapses of the subscriber heartbeats, ever: heartbeats that failed, and good ones sent longer
  // than SubscriberHBWorkItem::kHeartbeatLapse after the good one before. A member whose heartbeats
  // did not reach the coordinator for that long may have lost its partitions there without hearing
  // of it.
  uint64_t subscriberHeartbeatLapses_ = 0;
  std::shared_ptr<JoinerHBWorkItem> joinerHeartbeat_;
  int64_t joinGroupValue_ = 0;

  bool subscribedByList_ = false;
  bool assigned_ = false;
  bool subscribedByPattern_ = false;

  bool closed_ = false;
  bool commitOnClose_ = false;    // Lets the final commit of Close through; cleared by it.
  bool revokingOnClose_ = false;  // Close revokes the partitions, closed_ set.

  bool regexRefreshPending_ = false;
  bool listRefreshPending_ = false;
  bool periodicRefreshPass_ = false;
  bool regexRefresherSet_ = false;

  bool wakeupRequested_ = false;
  // Fetchers taking rows into scanners without the lock; changed under it, watched without it.
  std::atomic<int32_t> rowsArriving_ = 0;
  int64_t bufferMemoryInUse_ = 0;  // Fetch memory claimed, in claims of 64 KiB.
  GivenUpBuffers freedBuffers_;    // Given back by polls, released by the fetchers.
  std::list<std::shared_ptr<FeedBuffer>> hasData_;  // Feeds with rows or an error, in order.
  bool subscriptionChanged_ = true;
  bool firstRefreshPending_ = false;
  std::list<FeedWithError> feedsWithError_;  // At most 100.

  // The thread that runs a rebalance call-back now, with lock_ released; none when no call-back
  // runs. Calls from that thread may read and move positions but not change the subscription.
  std::atomic<std::thread::id> rebalanceCallbackThread_;

  std::shared_ptr<const AsyncReqBuffer> deleteRequest_;  // The scheduled destruction.

 private:
  const std::string groupId_;
  std::string clientId_;
  uint64_t clientIdHash_ = 0;
  std::string listenerId_;
  int32_t pid_ = 0;
  bool asyncSubscriptionCallbacks_ = false;

  void StartThreads();
  bool closed();  // Takes lock_.
  // The bodies of the consumer's threads; each ends once closed_ is set.
  void cursorAutoCommit();
  void refreshTopicSubscriptions();
  void heartbeatToMetaserver();
  void unknownTopicRefresher();

  // Close's steps after closed_ is set.
  void FinalCommit(MonoTime deadline);
  void RevokeOnClose();
  std::shared_ptr<const AsyncReqBuffer> ScheduleDestruction(MutexLock& lock);
  // The write-queue job of the destruction.
  static void DeleteListenerImplCB(Listener* consumer);

  Thread autoCommitThread_;
  Thread metadataRefresherThread_;
  Thread heartbeatThread_;
  Thread unknownTopicThread_;

  std::unique_ptr<Subscriptions> subscriptions_;
  std::unique_ptr<PartitionMap> partitionMap_;
  std::unique_ptr<TopicRefreshers> topicRefreshers_;
  std::unique_ptr<TopicListing> topicListing_;
  std::unique_ptr<Positions> positions_;
  std::unique_ptr<Commits> commits_;
  std::unique_ptr<Poller> poller_;
  std::unique_ptr<FetchScheduler> fetchScheduler_;
  std::unique_ptr<GroupJoin> groupJoin_;
  std::unique_ptr<HeartbeatWork> heartbeats_;
  std::unique_ptr<SubscriptionWorkQueue> subscriptionQueue_;
};

}  // namespace vorn::fs
