/*
 * Keeps one topic's partition handles and its column family names and JSON paths in step with the
 * topic's metadata. UpdateTopic either empties the entry or adds handles for new partitions,
 * records the metadata's sequence number and uniq, and merges the tag's families into the maps.
 * The maps point at texts the entry owns, and a reset sets used maps aside instead of destroying
 * them, so pointers from change_data_maps outlive it. mapsMutex_ guards the choice of current
 * maps; handles and counters change here without a lock, so callers must keep updates apart.
 */
#include "streams/consumer/listener_topic_entry.h"

#include <algorithm>
#include <sstream>

#include "base/murmur_hash.h"
#include "base/trace.h"
#include "proto/quorelserver.pb.h"
#include "streams/core/quorel_topic_feed.h"
#include "streams/core/topic_full_name.h"
#include "table/core/cf_id_path_map.h"

namespace vorn::fs {

namespace {

constexpr uint32_t kMapBuckets = 127;
constexpr uint64_t kNameSeed = 0x7fffffff;

// The texts of a list in the entry's line form: nothing for none, else "[a, b, \b\b]".
std::string ListText(const std::vector<const std::string*>& texts) {
  if (texts.empty()) return {};
  std::string text = "[";
  for (const std::string* each : texts) text += *each + ", ";
  return text + "\b\b]";
}

}  // namespace

// Family id to family name, and family id to JSON path. Both take their own locks.
struct ListenerTopicEntry::Maps {
  CfIdPathMap names{true, kMapBuckets};
  CfIdPathMap paths{true, kMapBuckets};
};

// A name that fails the check still yields an entry, with separatorPos_ and topicName_ left at
// their initial values.
ListenerTopicEntry::ListenerTopicEntry(std::string_view fullName, TopicSubscriptionType type)
    : fullName_(fullName),
      hashCode_(MurmurHash64A(fullName, kNameSeed)),
      type_(type),
      maps_(std::make_shared<Maps>()) {
  // CheckFullPathIsValid asks for the leading '/' and the length itself.
  if (Result<TopicFullName> split = CheckFullPathIsValid(fullName_); split.ok()) {
    // For "/a/s:t" the stream length is 4, which is also the index of the colon, and the topic
    // name is "t".
    separatorPos_ = split->stream_length;
    topicName_ = std::string(split->topic(fullName_));
  }
}

ListenerTopicEntry::~ListenerTopicEntry() {
  // Traced before the handles go, so the count is still the real one.
  VORN_DEBUG(StreamsListener, "~ListenerTopicEntry before release mem: %s", toStringCDCFields());
  ClearFeeds();
}

void ListenerTopicEntry::ClearFeeds() {
  while (!feeds.empty()) feeds.pop_back();
  // Without this, the next update of a restored topic would start past the partitions just dropped
  // and not add them again.
  partitionsSeen_ = 0;
}

// With `from` 3 and five handles, handles 3 and 4 change and the earlier ones keep their start; a
// `from` at or past the end does nothing.
void ListenerTopicEntry::StartNewFeedsAtFirstOffset(size_t from) {
  for (size_t i = from; i < feeds.size(); ++i) feeds[i]->set_start_offset(0);
}

void ListenerTopicEntry::UpdateTopic(const QuorelTopicMetaEntry& meta, bool resetTopic,
                                     std::span<const uint32_t> unanswered) {
  // Nothing else in `meta` is applied on this path: a reset entry stays empty until a later call
  // without the flag fills it.
  if (resetTopic || meta.isdeleted()) {
    VORN_DEBUG(StreamsListener, "RestoringTopic stream %s #", fullName_);
    updateSeqNum = 0;
    topicUniq = 0;
    ClearFeeds();
    ResetCDCFields();
    return;
  }
  if (type_ != kTopicAssigned) {
    UpdateTopicForTopicSubscription(meta, unanswered);
  } else {
    UpdateTopicForExplicitFeeds(meta, unanswered);
  }
  updateSeqNum = meta.updateseq();
  topicUniq = meta.topicuniq();
  if (meta.has_tag()) {
    UpdateTopicCDCInfo(meta.tag());
  } else {
    // The maps, the family count and cdcInfo keep their values; a reset is what clears them.
    cdcVersion_ = 0;
  }
}

// `index` is a place in the metadata's lists, not a partition id, and `unanswered` holds such
// places too. A last sequence number of 41 gives a newest offset of 42; -1 means not known.
void ListenerTopicEntry::AddFeed(const QuorelTopicMetaEntry& meta, int index,
                                 std::span<const uint32_t> unanswered) {
  // The offset after the partition's last, where reading starts under "latest".
  int64_t newest = index < meta.lastseqs_size() ? meta.lastseqs(index) + 1 : -1;
  // A partition whose statistics failed has no newest offset yet: the position asks again.
  if (std::find(unanswered.begin(), unanswered.end(), static_cast<uint32_t>(index)) !=
      unanswered.end()) {
    newest = -1;
  }
  auto feed = std::make_unique<QuorelTopicFeed>(
      fullName_, separatorPos_, static_cast<uint32_t>(topicName_.size()), meta.feedids(index),
      /*cache_send_buffer=*/false, newest);
  feed->Normalize();
  feeds.push_back(std::move(feed));
}

void ListenerTopicEntry::UpdateTopicForTopicSubscription(const QuorelTopicMetaEntry& meta,
                                                         std::span<const uint32_t> unanswered) {
  // By the metadata's count, not the handles': a partition the caller took away stays away.
  for (int index = partitionsSeen_; index < meta.feedids_size(); ++index) {
    AddFeed(meta, index, unanswered);
  }
  // The maximum keeps a shorter list from lowering the mark: after 6 partitions, a reply with 4
  // leaves it at 6, so a return to 6 adds no duplicates.
  partitionsSeen_ = std::max(partitionsSeen_, meta.feedids_size());
}

// Scans the whole list each time, so a chosen partition missing from earlier metadata is picked up
// once it appears. The test against existing handles makes repeated updates harmless, but a handle
// removed while its id stays in explicitFeeds is added again.
void ListenerTopicEntry::UpdateTopicForExplicitFeeds(const QuorelTopicMetaEntry& meta,
                                                     std::span<const uint32_t> unanswered) {
  for (int index = 0; index < meta.feedids_size(); ++index) {
    const int32_t id = meta.feedids(index);
    if (std::find(explicitFeeds.begin(), explicitFeeds.end(), id) == explicitFeeds.end()) continue;
    const bool known = std::any_of(feeds.begin(), feeds.end(),
                                   [id](const auto& feed) { return feed->partition() == id; });
    if (!known) AddFeed(meta, index, unanswered);
  }
}

void ListenerTopicEntry::InsertText(CfIdPathMap& map, int32_t id, const std::string& text,
                                    std::vector<const std::string*>* replaced, bool path) {
  // Stored first because the map is given the address of the entry's own copy, not of the caller's
  // string.
  texts_.push_back(text);
  bool changed = false;
  const std::string* old = map.InsertOrReplace(id, &texts_.back(), &changed);
  if (!changed) {
    texts_.pop_back();  // Already mapped to the same text.
    return;
  }
  if (old != nullptr) {
    // The replaced text stays in texts_, so a reader that already fetched the old pointer can
    // still use it.
    replaced->push_back(old);
    if (path) {
      VORN_DEBUG(StreamsListener, "ListenerTopicEntry replace cf %d path from %s to %s", id, *old,
                 text);
    } else {
      VORN_DEBUG(StreamsListener, "ListenerTopicEntry replace cf %d name from %s to %s", id, *old,
                 text);
    }
  }
}

void ListenerTopicEntry::UpdateTopicCDCInfo(const QuorelTopicMetaEntryTag& tag) {
  // Taken once, so names and paths of this tag go into the same pair even if the current maps are
  // switched meanwhile.
  const std::shared_ptr<Maps> current = maps();
  // Counts this tag's families; the maps may hold more, since families absent from the tag are not
  // removed.
  cdcCfCount = tag.srccolumnfamilymap_size();
  for (const ColumnFamily& family : tag.srccolumnfamilymap()) {
    InsertText(current->names, family.id(), family.name(), &oldCfNames_, /*path=*/false);
    if (family.has_jsonpath()) {
      InsertText(current->paths, family.id(), family.jsonpath(), &oldCfJsonPaths_, /*path=*/true);
      cdcIsJson = true;
    }
  }
  if (tag.has_cdcinfo()) {
    cdcInfo = tag.cdcinfo();
    cdcVersion_ = cdcInfo.version();
  }
}

void ListenerTopicEntry::ResetCDCFields() {
  {
    std::lock_guard hold(mapsMutex_);
    if (maps_->names.size() != 0 || maps_->paths.size() != 0) {
      // Kept, not freed, because change_data_maps hands out plain pointers that do not hold the
      // maps alive. Empty maps are reused, so repeated resets do not pile up retired pairs.
      retiredMaps_.push_back(std::move(maps_));
      maps_ = std::make_shared<Maps>();
    }
  }
  // These lists hold pointers; clearing them frees no text.
  oldCfNames_.clear();
  oldCfJsonPaths_.clear();
  cdcCfCount = 0;
  cdcIsJson = false;
  cdcInfo.Clear();
  cdcVersion_ = 0;
}

// The returned share keeps the pair alive for the caller, and the lock is released before the maps
// are used.
std::shared_ptr<ListenerTopicEntry::Maps> ListenerTopicEntry::maps() const {
  std::lock_guard hold(mapsMutex_);
  return maps_;
}

// The pointers stay valid after `current` goes out of scope, since the entry holds the pair as
// current or retired; they must not be used after the entry is destroyed.
ChangeDataMaps ListenerTopicEntry::change_data_maps() const {
  const std::shared_ptr<Maps> current = maps();
  return {.json = &current->paths, .binary = &current->names};
}

// The reference count is read through a weak pointer so that the trace does not raise it; from the
// destructor it shows 0.
std::string ListenerTopicEntry::toStringCDCFields() const {
  const std::shared_ptr<Maps> current = maps();
  std::ostringstream text;
  text << "streamName(" << fullName_ << ") topicName_(" << topicName_ << ") feeds count("
       << feeds.size() << ") explicitFeeds count(" << explicitFeeds.size() << ") needToFreeMem("
       << 1 << ") updateSeqNum(" << updateSeqNum << ") topicUniq(" << topicUniq << ") refCount("
       << weak_from_this().use_count() << ") isOnUnknownList(" << (isOnUnknownList ? 1 : 0)
       << ") TopicSubscriptionType(" << static_cast<int>(type_) << ") hasUpdateWorkItem("
       << static_cast<const void*>(hasUpdateWorkItem.get()) << ") cdcCfCount(" << cdcCfCount
       << ") cdcIsJson(" << (cdcIsJson ? 1 : 0)
       << ") cdcCfIdMapCfName_: " << current->names.ToString()
       << " cdcCfIdMapJsonPath_:" << current->paths.ToString()
       << "\n oldCfNames_:" << ListText(oldCfNames_)
       << "\n oldCfJsonPaths_:" << ListText(oldCfJsonPaths_) << ") cdcVersion_(" << cdcVersion_
       << ")";
  return text.str();
}

}  // namespace vorn::fs
