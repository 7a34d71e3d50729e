/*
 * Turns the server's answer about one topic into a pending update and later applies it to the
 * topic's entry. SetUpdateWorkItem leaves the update on the entry, and UpdateTopicFromWorkItem
 * consumes it, reshaping the entry's feed list and telling the caller which feeds came and went.
 * Neither takes a lock; SubscrWorkItem::ApplyUpdate calls the latter with both consumer locks
 * held.
 */
#include "streams/consumer/subscription_update.h"

#include <algorithm>
#include <utility>

#include "base/trace.h"
#include "proto/quorelserver.pb.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/core/quorel_topic_feed.h"

namespace vorn::fs {

SubscriptionUpdateWorkItem::SubscriptionUpdateWorkItem(const TopicSubscription& subscription)
    : error_(static_cast<int32_t>(subscription.err())) {
  // A failed answer names no partitions, so applying it takes every feed away from the entry.
  if (error_ != 0) return;
  updateSeq_ = subscription.assignseqnum();
  topicUniq_ = subscription.topicuniq();
  newTopic_ = subscription.newtopic();
  // A partition id is never negative; one that a reply gives so is not a partition to read.
  for (const int32_t id : subscription.feedids()) {
    if (id >= 0) {
      feedIds_.push_back(id);
    } else {
      VORN_ERROR(StreamsListener, "Subscription of topic %s names partition %d, skipped",
                 subscription.topic(), id);
    }
  }
  if (subscription.has_tag()) {
    tag_ = std::make_unique<QuorelTopicMetaEntryTag>(subscription.tag());
  }
}

SubscriptionUpdateWorkItem::~SubscriptionUpdateWorkItem() = default;

void SetUpdateWorkItem(ListenerTopicEntry& entry,
                       std::shared_ptr<SubscriptionUpdateWorkItem> update) {
  // With 7 pending, another 7 or a 6 is dropped, while an 8 replaces it.
  if (entry.hasUpdateWorkItem != nullptr &&
      entry.hasUpdateWorkItem->updateSeq_ >= update->updateSeq_) {
    return;
  }
  entry.hasUpdateWorkItem = std::move(update);
}

// Needs a pending update on the entry. Holding partitions 1 and 2 and assigned 2, 3, 3, it adds 3
// once, keeps 2 and moves 1 to `removed`, whose feeds the caller then owns.
int UpdateTopicFromWorkItem(ListenerTopicEntry& entry, std::vector<QuorelTopicFeed*>* added,
                            std::vector<std::unique_ptr<QuorelTopicFeed>>* removed,
                            bool* newTopic) {
  const std::shared_ptr<SubscriptionUpdateWorkItem> update = std::move(entry.hasUpdateWorkItem);
  entry.hasUpdateWorkItem = nullptr;
  const std::vector<int32_t>& assigned = update->feedIds_;
  const auto held = [&](int32_t id) {
    return std::any_of(entry.feeds.begin(), entry.feeds.end(),
                       [&](const auto& feed) { return feed->partition() == id; });
  };
  for (const int32_t id : assigned) {
    if (held(id)) continue;
    auto feed = std::make_unique<QuorelTopicFeed>(
        entry.fullName(), entry.separatorPos(), static_cast<uint32_t>(entry.topicName().size()), id,
        false, -1);  // Its newest offset is not known yet.
    feed->Normalize();
    // The entry owns the feed; the pointer survives the move into `kept`, which moves only the
    // owning handle.
    added->push_back(feed.get());
    entry.feeds.push_back(std::move(feed));
  }
  std::vector<std::unique_ptr<QuorelTopicFeed>> kept;
  for (std::unique_ptr<QuorelTopicFeed>& feed : entry.feeds) {
    const bool still =
        std::find(assigned.begin(), assigned.end(), feed->partition()) != assigned.end();
    (still ? kept : *removed).push_back(std::move(feed));
  }
  entry.feeds = std::move(kept);
  entry.updateSeqNum = update->updateSeq_;
  // An error leaves the last successful number, against which TakeHeldElsewhere compares stored
  // cursors.
  if (update->error_ == 0) entry.grantedSeqNum = update->updateSeq_;
  entry.topicUniq = update->topicUniq_;
  *newTopic = update->newTopic_;
  if (update->error_ == 0 && update->tag_ != nullptr) entry.UpdateTopicCDCInfo(*update->tag_);
  return update->error_;
}

}  // namespace vorn::fs
