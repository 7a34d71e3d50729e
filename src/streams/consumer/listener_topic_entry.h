#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proto/dbserver.pb.h"
#include "streams/consumer/consumer_state.h"

namespace vorn::fs {

class CfIdPathMap;
class QuorelTopicFeed;
class QuorelTopicMetaEntry;
class QuorelTopicMetaEntryTag;
class SubscriptionUpdateWorkItem;

// How a consumer came to a topic.
enum TopicSubscriptionType : int32_t {
  kTopicAssigned = 0,         // Partitions assigned by the caller.
  kTopicGroupSubscribed = 1,  // Subscribed, in a consumer group.
  kTopicSubscribed = 3,       // Subscribed, without a group.
};

// The consumer's entry of one topic it subscribes to or has partitions assigned from: the topic's
// names, its partition handles, what the metadata last applied said of it, and for a change-data
// topic the source table's family names and JSON paths, which change records are written with.
//
// Shared by the consumer's tables, the feed buffers of its partitions and the work items that
// carry it. Everything but the change-data maps is guarded by the consumer's lock. The maps are
// read by fetcher threads without it: their texts are never freed before the entry, and a reset
// puts new maps in place while a row being decoded keeps reading the old ones.
class ListenerTopicEntry final : public ConsumerTopic,
                                 public std::enable_shared_from_this<ListenerTopicEntry> {
 public:
  ListenerTopicEntry(std::string_view fullName, TopicSubscriptionType type);
  ~ListenerTopicEntry() override;
  ListenerTopicEntry(const ListenerTopicEntry&) = delete;
  ListenerTopicEntry& operator=(const ListenerTopicEntry&) = delete;

  // Applies a topic's metadata. A reset, or metadata of a deleted topic, forgets the partitions
  // and the change-data description instead. `unanswered` lists the partitions (by index) whose
  // last offset the statistics did not give: their handles know no newest offset (-1).
  void UpdateTopic(const QuorelTopicMetaEntry& meta, bool resetTopic,
                   std::span<const uint32_t> unanswered = {});
  // The partition handles that the metadata adds: from the subscription's next index on, or the
  // explicitly assigned ids that have none yet.
  void UpdateTopicForTopicSubscription(const QuorelTopicMetaEntry& meta,
                                       std::span<const uint32_t> unanswered = {});
  void UpdateTopicForExplicitFeeds(const QuorelTopicMetaEntry& meta,
                                   std::span<const uint32_t> unanswered = {});
  // Applies the change-data description of a metadata tag.
  void UpdateTopicCDCInfo(const QuorelTopicMetaEntryTag& tag);
  // Forgets the whole change-data description.
  void ResetCDCFields();
  // Destroys the partition handles, last first; the subscription road then adds every partition
  // of the next metadata again.
  void ClearFeeds();
  // Has the handles from `from` on start at the partition's first offset under "latest": a topic
  // that did not exist when it was subscribed holds only messages written since.
  void StartNewFeedsAtFirstOffset(size_t from);
  // The entry as one line, for traces.
  std::string toStringCDCFields() const;

  // The full name, and its stream and topic parts (empty when the name did not parse).
  const std::string& fullName() const { return fullName_; }
  std::string_view streamName() const {
    return std::string_view(fullName_).substr(0, separatorPos_);
  }
  std::string_view topicName() const { return topicName_; }
  uint32_t separatorPos() const { return separatorPos_; }
  bool parsed() const { return separatorPos_ != 0; }
  uint64_t hashCode() const { return hashCode_; }
  TopicSubscriptionType subscriptionType() const { return type_; }

  // ---- ConsumerTopic ----
  int32_t topic_uniq() const override { return topicUniq; }
  int64_t update_seq() const override { return updateSeqNum; }
  int32_t cdc_version() const override { return cdcVersion_; }
  ChangeDataMaps change_data_maps() const override;

  // ---- Guarded by the consumer's lock ----
  std::vector<std::unique_ptr<QuorelTopicFeed>> feeds;  // The topic's partition handles.
  std::vector<int32_t> explicitFeeds;                   // Assigned partition ids.
  int64_t updateSeqNum = 0;
  // The assignment number of the last partition update applied. Unlike updateSeqNum, which a
  // failed acknowledgement clears so that the update is applied again, it stays.
  int64_t grantedSeqNum = 0;
  // The consumer's count of subscriber heartbeat lapses when that update was applied.
  uint64_t heartbeatLapsesAtGrant = 0;
  int32_t topicUniq = 0;
  bool isOnUnknownList = false;
  // The pending partition update of the topic, owned here (the subscription work queue's).
  std::shared_ptr<SubscriptionUpdateWorkItem> hasUpdateWorkItem;
  int32_t cdcCfCount = 0;
  bool cdcIsJson = false;
  CDCInfo cdcInfo;
  int32_t cdcVersion_ = -1;  // -1 before any metadata; 1 and up for a change-data topic.

 private:
  struct Maps;

  void AddFeed(const QuorelTopicMetaEntry& meta, int index, std::span<const uint32_t> unanswered);
  // Inserts `text` for `id`; a replaced text goes to `replaced`.
  void InsertText(CfIdPathMap& map, int32_t id, const std::string& text,
                  std::vector<const std::string*>* replaced, bool path);
  std::shared_ptr<Maps> maps() const;

  const std::string fullName_;
  uint32_t separatorPos_ = 0;
  std::string topicName_;
  uint64_t hashCode_ = 0;
  const TopicSubscriptionType type_;
  int partitionsSeen_ = 0;  // Of the metadata, on the subscription road.

  mutable std::mutex mapsMutex_;  // Guards maps_ (the pointer, not the maps).
  std::shared_ptr<Maps> maps_;
  // Maps that a reset put aside, and every text the maps ever held: a fetcher thread may still
  // read them, so they live as long as the entry.
  std::vector<std::shared_ptr<Maps>> retiredMaps_;
  std::list<std::string> texts_;
  // Names and paths that later metadata replaced, until the next reset (texts of texts_).
  std::vector<const std::string*> oldCfNames_;
  std::vector<const std::string*> oldCfJsonPaths_;
};

using ConsumerTopicRef = std::shared_ptr<ListenerTopicEntry>;

}  // namespace vorn::fs
