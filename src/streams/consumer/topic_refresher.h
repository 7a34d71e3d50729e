#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "dispatch/mutex.h"
#include "dispatch/thread.h"
#include "streams/consumer/listener.h"
#include "streams/consumer/subscription_queue.h"

namespace vorn::fs {

class ListenerTopicEntry;
class QuorelTopicMetaEntry;

// Keeps a consumer's topic subscriptions current, and reports topics to the caller.
//
// Subscriptions: a consumer without a group, or one that was assigned partitions, reads its topics'
// metadata rows itself and adds or removes partitions at once (the direct road); a group member
// asks the stream's meta server, through subscription work, which partitions are its own. A read
// that fails for a passing reason changes nothing: only a topic or stream that is gone, deleted,
// made again or forbidden loses its partitions.
//
// Topic refreshers: a pattern and a list whose matching topics the caller is told of, on a thread
// of their own, first after each configuration and later when the set changes. They subscribe
// nothing.
//
// Calls that take a MutexLock are made with the consumer's lock held through it, and with the
// outer lock that the call names; they release the lock around reads and call-backs.
class TopicRefreshers {
 public:
  // Topics of a metadata read at most in one request.
  static constexpr size_t kBatch = 100;

  explicit TopicRefreshers(Listener& listener) : listener_(listener) {}
  ~TopicRefreshers();
  TopicRefreshers(const TopicRefreshers&) = delete;
  TopicRefreshers& operator=(const TopicRefreshers&) = delete;

  // Lock held. Whether the consumer reads its topics' metadata itself: without a group, or with
  // partitions the caller assigned, or with no subscription by topic list or pattern.
  bool DirectRoad() const;

  // Subscription lock held. Drops every subscribed topic: its partitions go at once on the direct
  // road, or once the meta server confirms the unsubscription.
  void RefreshStreamTopicSubscriptions(MutexLock& lock);
  // Subscription lock held. Refreshes the topics of `stream`, or of every stream when null; a
  // pattern subscription first looks for new matching topics. With nothing to refresh, the first
  // refresh of a new subscription is over at once.
  void RefreshStreamTopicSubscriptions(MutexLock& lock, SubscriptionWorkItemType type,
                                       const std::string* stream);
  // Subscription lock held. Queues a rediscovery of one stream's topics.
  void RefreshTopicSubscriptions(MutexLock& lock, std::string_view stream);
  // Subscription lock held. The direct road over a work table.
  void RefreshMetadataFromServer(MutexLock& lock, StreamTopicLists table);

  // Configure the refreshers, taking the refresher lock and the lock; 0, EINVAL once closed, the
  // thread's start failure or the pattern's validation error. A null pattern or an empty list
  // makes that refresher report nothing more.
  int TopicRefresherRegex(std::optional<std::string_view> pattern,
                          std::shared_ptr<TopicRefresherRegexCallback> callback,
                          std::optional<std::string_view> blacklist = std::nullopt);
  int TopicRefresherList(std::span<const std::string_view> names,
                         std::shared_ptr<TopicRefresherListCallback> callback);
  // One pass of the topic refreshers, the list pass limited to `stream` when given.
  void RefreshTopicSubscriptionsPA(const std::string* stream);
  // Lock held.
  void RemoveRegexPatternsPA();
  void RemoveSubscriptionsPA(Listener::TopicTable& table);
  // Waits for the topic-refresher thread, which ends once the consumer is closed. Without a lock.
  void JoinThread();

 private:
  struct Read;

  void refreshTopicSubscriptionsPA();  // The thread.
  // Refresher and lock held: the passes.
  void RunPass(MutexLock& lock, const std::string* stream);
  void UpdateRegexTopicSubscriptionsPA(MutexLock& lock);
  void UpdateListTopicSubscriptionsPA(MutexLock& lock, const std::string* stream);
  void RefreshMetadataFromServerPA(MutexLock& lock, StreamTopicLists table,
                                   std::vector<std::unique_ptr<QuorelTopicFeed>>* found,
                                   bool* changed);
  Status StartThread();
  // Reads the metadata of one stream's topics, a batch at a time, and hands each topic's read to
  // `apply`; the lock is released around the reads. Closes the stream with the last error.
  template <typename Apply>
  void ReadStreamTopics(MutexLock& lock, const std::string& stream, const TopicList& topics,
                        bool with_last_seqs, Apply apply);
  // Lock held: the subscription road's reaction to one topic's metadata.
  void ApplyMetadata(MutexLock& lock, const std::shared_ptr<ListenerTopicEntry>& entry,
                     const Read& read);
  // Lock held: revokes every partition of the topic and forgets what the metadata told.
  void RevokeAndReset(MutexLock& lock, const std::shared_ptr<ListenerTopicEntry>& entry);
  // Lock held: the refreshers' handles of one topic.
  std::unique_ptr<QuorelTopicFeed> TopicHandle(const ListenerTopicEntry& entry,
                                               int32_t partition) const;

  Listener& listener_;
  Thread thread_;
};

}  // namespace vorn::fs
