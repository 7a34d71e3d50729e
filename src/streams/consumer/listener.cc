/*
 * Builds, runs and takes down a consumer. The constructor creates the parts and starts the
 * background threads, which loop until they find closed_ set. subscriptionLock_ guards
 * subscription changes and is taken before lock_, which guards the rest of the shared state. Close
 * sets closed_, makes the final commit, revokes the subscriptions and leaves the deletion to the
 * write queue. There the destructor joins the threads and waits for outstanding work before it
 * frees what they use.
 */
#include "streams/consumer/listener.h"

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <limits>

#include "base/guid.h"
#include "base/trace.h"
#include "client/credentials.h"
#include "client/id_names.h"
#include "client/vor_client.h"
#include "file/io/write/write_queue.h"
#include "proto/security.pb.h"
#include "streams/consumer/commits.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/fetch_scheduler.h"
#include "streams/consumer/group_join.h"
#include "streams/consumer/heartbeats.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/message_fetcher.h"
#include "streams/consumer/partition_map.h"
#include "streams/consumer/poll.h"
#include "streams/consumer/positions.h"
#include "streams/consumer/subscription_queue.h"
#include "streams/consumer/subscriptions.h"
#include "streams/consumer/topic_listing.h"
#include "streams/consumer/topic_refresher.h"

namespace vorn::fs {

namespace {

// Tries of the final commit of Close, within its time-out.
constexpr int kFinalCommitTries = 10;

}  // namespace

// Keeps a long time-out from overflowing when it is scaled to nanoseconds: the limit is
// 9223372036854 ms, and anything from there on means never. A negative time-out counts as 0, so
// its deadline is now.
MonoTime DeadlineAfterMs(int64_t ms) {
  constexpr int64_t kLongest = std::numeric_limits<int64_t>::max() / 1000000;
  if (ms >= kLongest) return kNever;
  return Clock::After(Millis(std::max<int64_t>(ms, 0)));
}

size_t RpcBindingsAndVorClientHash::operator()(const RpcBindingsAndVorClient& key) const {
  size_t hash = std::hash<const void*>()(key.client);
  for (const RpcBinding* binding : key.bindings) {
    hash = hash * 31 + std::hash<const void*>()(binding);
  }
  return hash;
}

size_t RpcBindingAndVorClientHash::operator()(const RpcBindingAndVorClient& key) const {
  return std::hash<const void*>()(key.client) * 31 + std::hash<const void*>()(key.binding);
}

// On the rebalance call-back's thread subscriptionLock_ is already held, and locking it again
// would block for good. owns_ tells the destructor whether there is a lock to release.
Listener::SubscriptionScope::SubscriptionScope(Listener& listener)
    : listener_(listener), owns_(!listener.OnRebalanceCallbackThread()) {
  if (owns_) listener_.subscriptionLock_.lock();
}

Listener::SubscriptionScope::~SubscriptionScope() {
  if (owns_) listener_.subscriptionLock_.unlock();
}

Listener* Listener::GetListener(const QuorelConfig* config, const IdentitySource& identity,
                                std::unique_ptr<ListenerCommitCallback> commitCallback,
                                Status* err) {
  auto* listener = new Listener(config, identity, std::move(commitCallback), err);
  if (err->ok() && GetDefaultVorClient() != nullptr) return listener;
  VORN_ERROR(StreamsListener, "ListenerImpl ctor returned %lld",
             static_cast<long long>(err->code()));
  // The constructor succeeded but there is no default client; EINVAL keeps err from saying ok
  // beside a null result.
  if (err->ok()) *err = Status(EINVAL);
  // Its threads were not started, and nothing else knows it.
  delete listener;
  return nullptr;
}

// The base class is built first and supplies config(), written with this-> because the parameter
// hides it. The parts receive a consumer still under construction, so their constructors must not
// use members that are initialised after them.
Listener::Listener(const QuorelConfig* config, const IdentitySource& identity,
                   std::unique_ptr<ListenerCommitCallback> commitCallback, Status* err)
    : QuorelClient(config, kConsumer, identity, err),
      commitCallback_(std::move(commitCallback)),
      groupId_(this->config().groupid.value_or("")),
      clientId_(this->config().clientid.value_or("")),
      clientIdHash_(this->config().clientidhash),
      subscriptions_(std::make_unique<Subscriptions>(*this)),
      partitionMap_(std::make_unique<PartitionMap>(*this)),
      topicRefreshers_(std::make_unique<TopicRefreshers>(*this)),
      topicListing_(std::make_unique<TopicListing>(*this)),
      positions_(std::make_unique<Positions>(*this)),
      commits_(std::make_unique<Commits>(*this)),
      poller_(std::make_unique<Poller>(*this)),
      fetchScheduler_(std::make_unique<FetchScheduler>(*this)),
      groupJoin_(std::make_unique<GroupJoin>(*this)),
      heartbeats_(std::make_unique<HeartbeatWork>(*this)),
      subscriptionQueue_(std::make_unique<SubscriptionWorkQueue>(*this)) {
  // Identifies the consumer until a group join replaces it with the server's member id.
  listenerId_ = GenerateGuidAsString();
  VORN_DEBUG(StreamsListener, "Set the listener id to %s", listenerId_);
  pid_ = static_cast<int32_t>(getpid());
  if (!err->ok()) return;
  VorClient* client = GetDefaultVorClient();
  if (client != nullptr) {
    // Read once here; RevokeOnClose and the destructor go by this copy to tell who runs the queued
    // subscription work.
    asyncSubscriptionCallbacks_ = client->async_subscription_callback_enabled().load();
  }
  // Without a configured client id the user's name stands in, and the hash is computed anew to
  // match it. If the credentials cannot be had, the id stays empty and the consumer still starts.
  if (clientId_.empty()) {
    if (client == nullptr) {
      VORN_ERROR(StreamsListener, "ListenerImpl: default client is invalid");
    } else {
      const ScopedIdentity as(this->identity());
      CredentialsMsg creds;
      if (const Status got = client->credentials().AddCredentials(&creds); !got.ok()) {
        VORN_ERROR(StreamsListener, "get creds failed, err:%lld",
                   static_cast<long long>(got.code()));
      } else {
        clientId_ = apiCommonGetUserName(creds.uid());
        clientIdHash_ = QuorelConfig::HashClientId(clientId_);
      }
    }
  }
  VORN_DEBUG(StreamsListener, "(client id %s) starting", clientId_);
  VORN_DEBUG(StreamsListener, "start consumer with CDCOpenFormatType %lld",
             static_cast<long long>(this->config().cdcopenformattype));
  // Comes last, because the threads use the consumer as soon as they run.
  if (client != nullptr) StartThreads();
}

// A thread that does not start is only logged, and the consumer carries on without its service.
void Listener::StartThreads() {
  if (config().autocommitenabled) {
    const Status started =
        autoCommitThread_.Start("vorn-autocommit", [this] { cursorAutoCommit(); });
    if (!started.ok()) {
      VORN_ERROR(StreamsListener, "Could not start auto committer thread, err:%lld",
                 static_cast<long long>(started.code()));
    }
  }
  if (const Status started = metadataRefresherThread_.Start(
          "vorn-metarefresh", [this] { refreshTopicSubscriptions(); });
      !started.ok()) {
    VORN_ERROR(StreamsListener, "Could not start metadata refresher thread, err:%lld",
               static_cast<long long>(started.code()));
  }
  if (hasGroup()) {
    if (const Status started =
            heartbeatThread_.Start("vorn-heartbeat", [this] { heartbeatToMetaserver(); });
        !started.ok()) {
      VORN_ERROR(StreamsListener, "Could not start heartbeat thread, err:%lld",
                 static_cast<long long>(started.code()));
    }
  }
  if (const Status started =
          unknownTopicThread_.Start("vorn-unknowntop", [this] { unknownTopicRefresher(); });
      !started.ok()) {
    VORN_ERROR(StreamsListener, "Could not start unknownTopicRefresher, err:%lld",
               static_cast<long long>(started.code()));
  }
}

bool Listener::closed() {
  MutexLock lock(lock_);
  return closed_;
}

void Listener::cursorAutoCommit() { commits().AutoCommitThreadImpl(); }

void Listener::refreshTopicSubscriptions() {
  for (;;) {
    {
      std::unique_lock outer(subscriptionLock_);
      MutexLock lock(lock_);
      if (closed_) return;
      topicRefreshers().RefreshStreamTopicSubscriptions(lock, SubscriptionWorkItemType::kRefresh,
                                                        nullptr);
    }
    // A close just before this wait is not slept through, as ConditionalWaitMS checks closed_
    // again under the lock.
    ConditionalWaitMS(config().metadatamaxage, threadWakeCond_);
  }
}

void Listener::heartbeatToMetaserver() {
  for (;;) {
    // A tick is due a second after the start of the last, so that a heartbeat registered while
    // one ran waits at most a second.
    const MonoTime next = Clock::After(Seconds(1));
    Heartbeat();
    MutexLock lock(lock_);
    // Checked before the wait as well as after it, because a close during Heartbeat may already
    // have sent its wake-up, and the thread would then sleep out the rest of the second.
    if (closed_) return;
    threadWakeCond_.WaitUntil(lock, next);
    if (closed_) return;
  }
}

void Listener::unknownTopicRefresher() {
  const int64_t period = config().metadatarefreshinterval;
  for (;;) {
    ConditionalWaitMS(period, threadWakeCond_);
    if (closed()) return;
    fetchScheduler().ScanUnknownTopics();
  }
}

void Listener::Heartbeat() {
  MutexLock lock(lock_);
  if (closed_) return;
  // An item whose last heartbeat is still queued or running refuses a new one, so the result needs
  // no check.
  for (const auto& [key, item] : subscriberHeartbeats_) item->EnqueuHeartbeat();
  if (joinerHeartbeat_ != nullptr) joinerHeartbeat_->EnqueuHeartbeat();
}

Result<StreamRef> Listener::OpenStreamToList(std::string_view stream) {
  Result<StreamRef> opened = OpenStream(stream, true);
  if (!opened.ok()) {
    VORN_ERROR(StreamsListener, "Cannot get inode (err %d), cannot process for stream %s",
               opened.code(), std::string(stream).c_str());
  }
  return opened;
}

void Listener::ConditionalWaitMS(int64_t ms, Condition& cond) {
  MutexLock lock(lock_);
  if (closed_) return;
  cond.WaitUntil(lock, DeadlineAfterMs(ms));
}

void Listener::ConditionalWaitMSLockHeld(MutexLock& lock, int64_t ms, Condition& cond) {
  cond.WaitUntil(lock, DeadlineAfterMs(ms));
}

// ---- Close ----

std::shared_ptr<const AsyncReqBuffer> Listener::Close(int64_t timeoutMs) {
  if (OnRebalanceCallbackThread()) {
    // The call-back's thread holds the subscription lock that Close needs: close from the write
    // queue once the call-back has returned. The handle is refused from now on.
    ClearMagic();
    WriteQueue::Get().ScheduleAsyncRequest([this, timeoutMs] { (void)Close(timeoutMs); });
    return nullptr;
  }
  {
    std::unique_lock outer(subscriptionLock_);
    MutexLock lock(lock_);
    ClearMagic();
    if (closed_) return nullptr;
    closed_ = true;
  }
  // A negative time-out sets no limit on the final commit.
  const MonoTime deadline = timeoutMs < 0 ? kNever : DeadlineAfterMs(timeoutMs);
  // The auto-commit thread ends its pass, so that the final commit's permission is Close's alone.
  commitCond_.NotifyAll();
  // No lock is held here, since the thread's last pass may need one. The deadline does not limit
  // this join.
  autoCommitThread_.Join();
  if (config().autocommitenabled) FinalCommit(deadline);
  RevokeOnClose();
  {
    std::unique_lock outer(refresherLock_);
    MutexLock lock(lock_);
    topicRefreshers().RemoveRegexPatternsPA();
    topicRefreshers().RemoveSubscriptionsPA(refresherTopics_);
    topicRefreshers().RemoveSubscriptionsPA(refresherTopicsScan_);
    topicRefreshers().RemoveSubscriptionsPA(refresherListTopics_);
  }
  // The call-backs are let go with the lock released: an adapter's clean-up may call out.
  std::shared_ptr<ListenerRebalanceCallback> rebalance;
  std::shared_ptr<QuorelJoinCallback> join;
  std::shared_ptr<TopicRefresherRegexCallback> regex;
  std::shared_ptr<TopicRefresherListCallback> list;
  {
    MutexLock lock(lock_);
    // Moving them out under the lock makes later calls find null, while a call in progress keeps
    // its own share.
    rebalance = std::move(rebalanceCallback_);
    join = std::move(joinCallback_);
    regex = std::move(refresherRegexCallback_);
    list = std::move(refresherListCallback_);
  }
  rebalance.reset();
  join.reset();
  regex.reset();
  list.reset();
  MutexLock lock(lock_);
  for (const auto& [key, fetcher] : fetcherMap_) fetcher->feedsCond().NotifyAll();
  threadWakeCond_.NotifyAll();
  topicRefresherCond_.NotifyAll();
  // A negative time-out skips this wait instead of making it endless. The destructor waits for
  // pending commits in any case, but on the write queue and not in the caller's thread.
  if (timeoutMs >= 0) {
    commitCond_.WaitUntil(lock, deadline, [this] { return pendingCommits_ == 0; });
  }
  return ScheduleDestruction(lock);
}

void Listener::FinalCommit(MonoTime deadline) {
  {
    // Commits in flight end first: an asynchronous one would take the permission.
    MutexLock lock(lock_);
    commitCond_.WaitUntil(lock, deadline, [this] { return pendingCommits_ == 0; });
  }
  // The deadline is tested after each try, so even a time-out of 0 gets one commit attempt.
  for (int attempt = 0; attempt < kFinalCommitTries; ++attempt) {
    {
      MutexLock lock(lock_);
      // Set anew for each try, so none depends on what the last one left in the flag.
      commitOnClose_ = true;
    }
    const int result = commits().CommitAllWithDefaultCallback();
    // A lost condition or a refusal does not change by trying again.
    if (result == 0 || result == EPERM || result == EACCES) break;
    if (Clock::Now() >= deadline) break;
  }
  MutexLock lock(lock_);
  commitOnClose_ = false;
}

void Listener::RevokeOnClose() {
  {
    std::unique_lock outer(subscriptionLock_);
    MutexLock lock(lock_);
    revokingOnClose_ = true;
    subscriptions().UnsubscribeInternal(lock);
    topicRefreshers().RefreshStreamTopicSubscriptions(lock);
    revokingOnClose_ = false;
  }
  if (asyncSubscriptionCallbacks_) return;  // The write queue sends the unsubscriptions.
  // Only a poll runs the queued work otherwise: send the group's unsubscriptions from here.
  MutexLock lock(lock_);
  wakeupRequested_ = false;
  (void)subscriptionQueue().RunSubscriptionWorkItems(lock);
}

std::shared_ptr<const AsyncReqBuffer> Listener::ScheduleDestruction(MutexLock& /*lock*/) {
  // The request may start at once on another thread, but the destructor first takes lock_ and so
  // waits until Close lets go of it.
  deleteRequest_ = WriteQueue::Get().ScheduleAsyncRequest([this] { DeleteListenerImplCB(this); });
  // The caller's share is copied while the lock is held and outlives the consumer.
  return deleteRequest_;
}

void Listener::DeleteListenerImplCB(Listener* consumer) {
  // Close made the request under the lock, so it is in place by now.
  consumer->poller().ReleaseRbuf();
  delete consumer;
}

// ---- Destruction ----

Listener::~Listener() {
  {
    MutexLock lock(lock_);
    // A consumer destroyed without Close (one that never got to its caller) stops its threads.
    if (!closed_) {
      closed_ = true;
      commitCond_.NotifyAll();
      threadWakeCond_.NotifyAll();
      topicRefresherCond_.NotifyAll();
      for (const auto& [key, fetcher] : fetcherMap_) fetcher->feedsCond().NotifyAll();
    }
    // This wait has no deadline, because a commit in flight still needs the consumer when it
    // completes.
    commitCond_.Wait(lock, [this] { return pendingCommits_ == 0; });
  }
  // The joins run with lock_ released, because the loops must take it to see closed_ and return.
  autoCommitThread_.Join();
  // Released only now that no commit is pending and the auto-commit thread has ended, as both
  // could call it.
  commitCallback_.reset();
  metadataRefresherThread_.Join();
  topicRefreshers().JoinThread();
  heartbeatThread_.Join();
  unknownTopicThread_.Join();
  {
    MutexLock lock(lock_);
    // Each call must take its feed out of feedMap_, or the loop would not end. Starting from
    // begin() again avoids keeping an iterator across the removal.
    while (!feedMap_.empty()) {
      partitionMap().RemoveFeedFromSubcriptionMap(lock, feedMap_.begin()->second->topic_feed());
    }
  }
  fetchScheduler().JoinFetcherThreads();
  MutexLock lock(lock_);
  hasData_.clear();
  fetcherMap_.clear();
  topicMap_.clear();
  regexSubscription_.reset();
  regexBlacklist_.reset();
  topicRefreshers().RemoveRegexPatternsPA();
  topicRefreshers().RemoveSubscriptionsPA(refresherTopics_);
  topicRefreshers().RemoveSubscriptionsPA(refresherTopicsScan_);
  topicRefreshers().RemoveSubscriptionsPA(refresherListTopics_);
  for (const auto& [key, item] : subscriberHeartbeats_) {
    // A queued heartbeat owns its item but only refers to the consumer, so the consumer must
    // outlast it. No new one can be queued, as the heartbeat thread has been joined.
    workItemDoneCond_.Wait(lock, [&item] { return !item->enqueued(); });
  }
  subscriberHeartbeats_.clear();
  if (joinerHeartbeat_ != nullptr) {
    // The pointer is kept until the heartbeat ends, since a failing one may still go through
    // InitJoinerHBWorkItem, which reads it.
    workItemDoneCond_.Wait(lock, [this] { return !joinerHeartbeat_->enqueued(); });
    joinerHeartbeat_.reset();
  }
  // On the write queue the pending work still runs and has to finish first. In the other mode only
  // a poll would run it, so waiting might never end and the remainder is just logged.
  if (asyncSubscriptionCallbacks_) {
    workItemDoneCond_.Wait(lock, [this] { return pendingSubscrWorkItems_ == 0; });
  } else {
    VORN_DEBUG(StreamsListener, "ListenerImpl %p destructor: nsubscrworkitems left %d ",
               static_cast<void*>(this), pendingSubscrWorkItems_);
  }
  for (auto* queues : {&subscrWorkQueueSnapshot_, &subscrWorkQueues_}) {
    while (!queues->empty()) {
      // The queue leaves its map before it is torn down, so DeleteWorkQueue can release the lock
      // or change the map without leaving a stale iterator here.
      std::shared_ptr<SubscrWorkQueue> queue = std::move(queues->begin()->second);
      queues->erase(queues->begin());
      queue->DeleteWorkQueue(lock);
    }
  }
  unknownSubscriptions_.clear();
  feedsWithError_.clear();
  // Held in a local, so the buffers are freed when the body ends, after the lock is released.
  const GivenUpBuffers freed = poller().GetFreedBuffers();
  lock.unlock();
  // The client is closed last, since the work awaited above still uses it.
  CloseClient();
  VORN_INFO(StreamsListener, "Closed ListenerImpl %llu",
            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
}

// ---- ConsumerState: the parts that hold each operation ----

void Listener::AddFeedToHasDataList(const std::shared_ptr<FeedBuffer>& feed) {
  poller().AddFeedToHasDataList(feed);
}

void Listener::RemoveFeedFromHasDataList(FeedBuffer& feed) {
  poller().RemoveFeedFromHasDataList(feed);
}

void Listener::AddTopicFeedToFeedWithErrorList(std::unique_ptr<QuorelTopicFeed> feed, int error) {
  fetchScheduler().AddTopicFeedToFeedWithErrorList(std::move(feed), error);
}

void Listener::ScheduleMessageFetcherHelper(MessageFetcher& fetcher) {
  fetchScheduler().ScheduleMessageFetcherHelper(fetcher);
}

void Listener::RetryFeedsAndMoveToCorrectFetcher(MessageFetcher& fetcher,
                                                 std::vector<std::shared_ptr<FeedBuffer>> feeds) {
  fetchScheduler().RetryFeedsAndMoveToCorrectFetcher(fetcher, std::move(feeds));
}

void Listener::ReleaseBufferMemClaim(int64_t bytes, bool wake) {
  poller().ReleaseBufferMemClaim(bytes, wake);
}

int Listener::GetStartOffset(FeedBuffer& feed, int64_t* offset) {
  // Taken here on the caller's behalf, so the caller must not already hold it.
  MutexLock lock(lock_);
  return positions().GetStartOffset(lock, feed, offset);
}

int Listener::FindLastSeqNum(const QuorelTopicFeed& feed, int32_t uniq, int64_t* last) {
  return positions().FindLastSeqNum(feed, uniq, last);
}

}  // namespace vorn::fs
