#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vorn::fs {

class ListenerTopicEntry;
class QuorelTopicFeed;
class QuorelTopicMetaEntryTag;
class TopicSubscription;

// The assignment of one topic that the stream's meta server announced and the consumer has yet to
// apply. With an error nothing else is filled.
class SubscriptionUpdateWorkItem {
 public:
  explicit SubscriptionUpdateWorkItem(const TopicSubscription& subscription);
  explicit SubscriptionUpdateWorkItem(int32_t error) : error_(error) {}
  ~SubscriptionUpdateWorkItem();

  std::vector<int32_t> feedIds_;
  int64_t updateSeq_ = 0;
  int32_t topicUniq_ = 0;
  bool newTopic_ = false;
  std::unique_ptr<QuorelTopicMetaEntryTag> tag_;  // Null when none was sent.
  int32_t error_ = 0;
};

// The entry's pending update, lock held: kept unless the entry holds one whose number is at least
// as high, which then stays.
void SetUpdateWorkItem(ListenerTopicEntry& entry,
                       std::shared_ptr<SubscriptionUpdateWorkItem> update);
// Applies and drops the entry's pending update, lock held: the partitions newly assigned are made
// and appended to `added` (the entry keeps them, the list only points at them); the ones no longer
// assigned leave the entry for `removed`. Returns the update's error and its new-topic flag.
int UpdateTopicFromWorkItem(ListenerTopicEntry& entry, std::vector<QuorelTopicFeed*>* added,
                            std::vector<std::unique_ptr<QuorelTopicFeed>>* removed, bool* newTopic);

}  // namespace vorn::fs
