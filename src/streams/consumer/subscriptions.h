#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "dispatch/mutex.h"

namespace vorn::fs {

class ListenerTopicEntry;
class Listener;
class ListenerRebalanceCallback;
class QuorelTopicFeed;
class SubscrWorkQueue;
enum class SubscriptionWorkItemType : int32_t;

// Topic entries by stream name, each element a hold: the work of one pass over the topics.
using TopicList = std::vector<std::shared_ptr<ListenerTopicEntry>>;
using StreamTopicLists = std::map<std::string, TopicList>;

// A pattern over the topic names of one stream, "/stream:pattern" normalised: its stream and
// topic-pattern parts, and the pattern of the topic-metadata row keys it matches.
class RegexSubscription {
 public:
  explicit RegexSubscription(std::string text) : text_(std::move(text)) {}

  // EINVAL, after a line, when the text has no stream or a topic pattern that is empty, longer
  // than 255 characters, "." or "..". The pattern itself is not checked here.
  int ParseAndValidate();

  const std::string& text() const { return text_; }
  std::string_view stream() const { return std::string_view(text_).substr(0, separator_); }
  std::string_view topicPattern() const { return std::string_view(text_).substr(separator_ + 1); }
  const std::string& rowKeyPattern() const { return rowKeyPattern_; }

 private:
  std::string text_;
  size_t separator_ = 0;
  std::string rowKeyPattern_;
};

// A consumer's subscriptions, by a list of topics, by a pattern over one stream's topic names, or
// by partitions the caller assigns: one way at a time, until Unsubscribe. The topic tables, the
// pattern scan over the topic-metadata rows, the queueing of a group's subscription work, and the
// list of subscribed topics.
//
// The public operations take subscriptionLock_ and then lock_ for their whole run; made from a
// rebalance call-back, those that change the subscription give EINVAL, since the call-back's
// thread already holds the subscription for the change that called it. After Close they give
// EINVAL. The others run with lock_ held (and subscriptionLock_ where they say so).
class Subscriptions {
 public:
  using Partitions = std::span<QuorelTopicFeed* const>;

  explicit Subscriptions(Listener& listener) : listener_(listener) {}
  Subscriptions(const Subscriptions&) = delete;
  Subscriptions& operator=(const Subscriptions&) = delete;

  // Replaces the subscription with a list of "/stream:topic" names. Invalid names are skipped and
  // the call still succeeds. EINVAL after a pattern or an assignment.
  int SubscribeTopics(std::span<const std::string_view> names,
                      std::shared_ptr<ListenerRebalanceCallback> callback);
  // Both locks held: the pattern scan's adding of the topics it found. EINVAL once closed.
  int SubscribeTopicsFromPattern(std::span<const std::string_view> names);
  // Replaces the subscription with the topics of one stream whose names match `pattern` and not
  // `blacklist`. EINVAL, with nothing changed, when either does not parse (the pattern text is a
  // regular expression of the server's dialect), and after a topic list or an assignment.
  int SubscribeRegex(std::string_view pattern, std::optional<std::string_view> blacklist,
                     std::shared_ptr<ListenerRebalanceCallback> callback);
  // Assigns partitions: mode 0 replaces the assignment, 1 adds to it. EINVAL after a topic list or
  // a pattern.
  int SubscribeFeeds(Partitions partitions, int mode);
  // Drops every subscription and assignment.
  int Unsubscribe();
  // Drops single partitions of subscribed topics; others are skipped.
  int UnsubscribeFeeds(Partitions partitions);
  // Lock held: drops the pattern and the blacklist of a pattern subscription.
  void UnsubscribeInternal(MutexLock& lock);

  // The subscribed topics, by full name.
  int GetSubscriptionList(std::vector<std::string>* names);

  // ---- The topic tables (lock held) ----
  void AddToSubscriptionHashMap(const std::shared_ptr<ListenerTopicEntry>& entry);
  void RemoveFromSubscriptionHashMap(ListenerTopicEntry& entry);
  std::shared_ptr<ListenerTopicEntry> LookupTopic(std::string_view fullName) const;
  void AddToUnknownSubscriptionList(const std::shared_ptr<ListenerTopicEntry>& entry);
  void RemoveFromUnknownSubscriptionList(ListenerTopicEntry& entry);
  // Records a partition whose subscription failed with EACCES or -1, while fewer than 100 are.
  void AddToFeedWithErrorList(std::string_view fullName, uint32_t streamEnd, uint32_t topicStart,
                              int32_t partition, int err);

  // Lock held, released around each row read: the topics of the pattern's stream that match it
  // and not the blacklist. With `subscribe` they are subscribed; without, they go to the pattern
  // topic refresher's next set (refresherTopicsScan_), deleted topics left out.
  void FetchTopicsForRegexAndSubscribe(MutexLock& lock, const RegexSubscription& pattern,
                                       const RegexSubscription* blacklist, bool subscribe);
  // Lock held: one work item per stream of `table` on the stream's queue, made when missing.
  void EnqueueSubscriptionWorkItem(MutexLock& lock, SubscriptionWorkItemType type,
                                   StreamTopicLists table);
  // Lock held, released around the lookups: moves the stream of `queue` to the subscriber
  // heartbeat of its meta server.
  void UpdateStreamHeartbeatWI(MutexLock& lock, SubscrWorkQueue& queue);

  // The normalised full name of a topic name, when it is valid.
  static std::optional<std::string> ValidTopicName(std::string_view name);

 private:
  // The refusals of mixing the ways; EINVAL after the line.
  int RefuseTopics(bool fromPattern) const;
  // Drops the old subscription before a new one: the pattern and every topic.
  void DropSubscription(MutexLock& lock);
  void ReplaceRebalanceCallback(std::shared_ptr<ListenerRebalanceCallback> callback);
  void AddTopics(std::span<const std::string_view> names);

  Listener& listener_;
};

}  // namespace vorn::fs
