/*
 * Creates topics by writing their meta row into a stream's table, and merges column families into
 * rows already there. MatchOrCreateTopicInternal and MergeTopicEntryColumnFamily open the stream
 * through GetStreamInodeAndDefaults and give ChangeTopicRow a callback that decides, from the
 * stored row, whether to write and what. A lost race runs that callback again on a fresh row, so
 * whatever it leaves behind must be rebuilt on each attempt. CreateNewTopicWithStreamFid skips
 * that loop: it opens the table by fid and makes a single check-and-put.
 */
#include "streams/core/topic_creation.h"

#include <cerrno>
#include <string>

#include "base/arena.h"
#include "base/error_text.h"
#include "base/strings.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "proto/dbfilters.pb.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "streams/core/quorel_client.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/topic_full_name.h"
#include "streams/core/topic_meta_rows.h"
#include "table/core/table.h"
#include "table/core/table_attrs.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/json/json_ops.h"
#include "table/json/json_record.h"

namespace vorn::fs {
namespace {

const QuorelInternalDefaults& D() { return quorelInternalDefaults(); }

// The type arrives as a plain int32_t and is later cast to the enum, so both entry points that
// take one refuse a bad value here, before any cast.
bool ValidTimestampType(int32_t type) {
  return type >= NoTimestampType && type <= LogAppendTime && QuorelTimestampType_IsValid(type);
}

const char* Bool(bool value) { return value ? "true" : "false"; }

// Numbers the partitions from 0: n = 3 gives the ids 0, 1 and 2. Ids already in the entry are
// dropped first.
void NewPartitions(int32_t n, QuorelTopicMetaEntry& entry) {
  entry.clear_feedids();
  for (int32_t i = 0; i < n; ++i) entry.add_feedids(i);
}

// Appends without looking for an equal id; keeping the map unique and in id order is up to the
// callers.
void AddFamily(const ColumnFamily& family, QuorelTopicMetaEntryTag& tag) {
  *tag.add_srccolumnfamilymap() = family;
  VORN_DEBUG(StreamsClient, "create id(%d) name (%s) jpath (%s)", family.id(), family.name(),
             family.jsonpath());
}

// A fresh entry of a new or re-created topic; its update sequence is set when it is written.
void BuildNewEntry(const TopicRequest& request, int32_t n, int32_t type, int32_t uniq,
                   QuorelTopicMetaEntry& next) {
  // Starting from nothing keeps the families, descriptor and other fields of a deleted row out of
  // the re-created topic.
  next.Clear();
  next.set_topicuniq(uniq);
  NewPartitions(n, next);
  next.set_timestamptype(static_cast<QuorelTimestampType>(type));
  // The tag is made just when there is something to put in it, because DecideExisting tests for
  // its presence later.
  if (request.upstream != nullptr || !request.families.empty()) {
    QuorelTopicMetaEntryTag& tag = *next.mutable_tag();
    if (request.upstream != nullptr) *tag.mutable_upstreamdesc() = *request.upstream;
    for (const ColumnFamily& family : request.families) AddFamily(family, tag);
  }
}

// The stored entry reused for a change-log topic: the given upstream descriptor, and the given
// families appended (`merged` null) or the merged map in place of the stored one.
void BuildReusedEntry(const TopicRequest& request, const QuorelTopicMetaEntryTag* merged,
                      QuorelTopicMetaEntry& next) {
  // Touches the tag alone, so a reused topic keeps its partitions, uniquifier and timestamp type
  // whatever the request says. `request.upstream` must not be null; DecideExisting returns earlier
  // when it is.
  QuorelTopicMetaEntryTag& tag = *next.mutable_tag();
  *tag.mutable_upstreamdesc() = *request.upstream;
  // The merged map already contains the stored families, so it has to replace the map; appending
  // it would list them twice.
  if (merged != nullptr) {
    *tag.mutable_srccolumnfamilymap() = merged->srccolumnfamilymap();
  } else {
    for (const ColumnFamily& family : request.families) AddFamily(family, tag);
  }
}

// Carries the last attempt's decision out of the callback to the code that logs and fills the
// caller's entry.
struct CreationOutcome {
  bool wrote = false;  // The last decision was to write.
  QuorelTopicMetaEntry found;
  // Set when nothing is written but `found` still goes to the caller: EEXIST, an unchanged merge,
  // and ENOENT under `use_existing`, where `found` is blank.
  bool hand_out_found = false;
};

// The decision of one attempt for a live stored topic (null: no row).
Result<bool> DecideExisting(const TopicRequest& request, const std::string& stream,
                            const std::string& topic, const QuorelTopicMetaEntry& stored,
                            QuorelTopicMetaEntry& next, CreationOutcome& outcome) {
  // Refuses with EEXIST while keeping the stored entry, so that the caller can see which topic is
  // in the way.
  const auto exists = [&] {
    outcome.found = stored;
    outcome.hand_out_found = true;
    return Status(EEXIST);
  };
  // Protobuf getters return default instances for unset messages, so this chain works without a
  // tag or descriptor and then yields an empty uuid.
  const std::string& stored_uuid = stored.tag().upstreamdesc().tableuuid();
  if (request.upstream == nullptr) {
    VORN_INFO(StreamsClient, "topic %s already exists in stream %s with tableuuid %s", topic,
              stream, stored_uuid);
    return exists();
  }
  const std::string& given_uuid = request.upstream->tableuuid();
  // A uuid missing at any level and one that is present but empty count alike: the topic belongs
  // to no source table yet. The inner test just picks the log message.
  if (!stored.has_tag() || !stored.tag().has_upstreamdesc() ||
      !stored.tag().upstreamdesc().has_tableuuid() || stored_uuid.empty()) {
    if (stored_uuid.empty() && stored.tag().upstreamdesc().has_tableuuid()) {
      VORN_INFO(StreamsClient,
                "Existing topic has an empty tableuuid, useExistingTopic flag is %s: reuse topic "
                "%s, stream %s, tableuuid %s",
                Bool(request.use_existing), topic, stream, given_uuid);
    } else {
      VORN_INFO(StreamsClient,
                "no tableuuid found, reuse flag %s topic %s, stream %s, tableuuid %s",
                Bool(request.use_existing), topic, stream, given_uuid);
    }
    // This is the one place where `use_existing` matters for a live topic: without it, a topic
    // that has no source uuid is not taken over. A matching uuid is reused and a different one
    // refused whatever the flag says.
    if (!request.use_existing) return exists();
    BuildReusedEntry(request, nullptr, next);
    return true;
  }
  if (stored_uuid != given_uuid) {
    VORN_INFO(StreamsClient,
              "Cannot reuse topic %s in stream %s, existing tableuuid is different from %s", topic,
              stream, given_uuid);
    return exists();
  }
  VORN_INFO(
      StreamsClient,
      "Existing topic has the same tableuuid, reuse: Create topic %s, stream %s, tableuuid %s",
      topic, stream, given_uuid);
  QuorelTopicMetaEntryTag merged;
  // No family was added or renamed, so there is nothing to write; false leaves the row alone and
  // the stored entry is handed out.
  if (!MergeColumnFamily(request.families, stored.tag(), &merged)) {
    outcome.found = stored;
    outcome.hand_out_found = true;
    return false;
  }
  BuildReusedEntry(request, &merged, next);
  return true;
}

}  // namespace

Status MatchOrCreateTopicInternal(QuorelClient& client, const TopicRequest& request,
                                  QuorelTopicMetaEntry* entry) {
  // Cleared before any check, so that every early return leaves the caller a blank entry.
  if (entry != nullptr) entry->Clear();
  const std::string stream(request.stream);
  const std::string topic(request.topic);
  if (!ValidTimestampType(request.timestamp_type)) {
    VORN_ERROR(StreamsClient, "Invalid timestamp type %d for topic %s", request.timestamp_type,
               topic);
    return Status(EINVAL);
  }
  CreationOutcome outcome;
  int32_t n = 0;
  // Tells a stream that could not be opened from a failure inside the callback; the two are logged
  // differently below.
  bool opened = false;
  const Status result = GetStreamInodeAndDefaults(
      client, request.stream, false,
      [&](TopicMetaRows& rows, const StreamDefaults& defaults) -> Status {
        opened = true;
        // The count depends on the stream's defaults, so it can be settled only once the stream is
        // open. A request of 0 takes a default of 4 as 4 and a default of 0 as 1; a request of -2
        // stays -2 and fails below. The stream's default has to pass the same limits as an
        // explicit count.
        const int32_t limit = D().maxfeedspertopic();
        // A stream that never set a default makes topics of one partition.
        n = request.partitions != 0
                ? request.partitions
                : (defaults.default_partitions != 0 ? defaults.default_partitions : 1);
        if (n > limit) {
          VORN_ERROR(StreamsClient, "Topic %s cannot have more than %d partitions", topic, limit);
          return Status(EINVAL);
        }
        if (n < 1) {
          VORN_ERROR(StreamsClient, "Topic %s cannot have %d partitions", topic, n);
          return Status(EINVAL);
        }
        const int32_t type = request.timestamp_type == NoTimestampType ? defaults.timestamp_type
                                                                       : request.timestamp_type;
        // Checked before the name is encoded into a row key. As the stream is opened first, a
        // stream that fails to open reports its own error rather than EINVAL for the name.
        if (!IsValidTopicName(request.topic)) {
          VORN_ERROR(StreamsClient, "Invalid topicName %s", topic);
          return Status(EINVAL);
        }
        const std::string key = QuorelKeyFormat::EncodeTopicMetaKey(request.topic, false);
        const auto change = [&](const QuorelTopicMetaEntry* stored,
                                QuorelTopicMetaEntry& next) -> Result<bool> {
          // Drops what an earlier attempt decided. Suppose the first attempt chose to write but
          // lost to another creator, and the second finds that topic and answers EEXIST: a
          // leftover `wrote` would then log a failed creation.
          outcome = {};
          if (stored == nullptr) {
            if (request.use_existing) {
              VORN_ERROR(StreamsClient,
                         "topic %s not found in %s with tableuuid %s, but useExistingTopic is true",
                         topic, stream, std::string());
              outcome.hand_out_found = true;
              return Status(ENOENT);
            }
            BuildNewEntry(request, n, type, 1, next);
          } else if (stored->isdeleted()) {
            // A row deleted with uniquifier 3 comes back with 4, which sets the new topic apart
            // from the old one. The deleted row's source uuid is not compared.
            BuildNewEntry(request, n, type, stored->topicuniq() + 1, next);
          } else {
            VORN_ASSIGN(const bool write,
                        DecideExisting(request, stream, topic, *stored, next, outcome));
            // An unchanged topic leaves here, before the implicit-creation check and the cdc copy,
            // so an implicit request for it succeeds even on a stream without auto-creation.
            if (!write) return false;
          }
          // Comes after the decision, so an implicit request for a topic that exists gets EEXIST,
          // and EPERM is left for attempts that would have written.
          if (!defaults.auto_create_topics && request.implicit) {
            VORN_INFO(StreamsClient,
                      "Cannot create topic %s, Stream %s not configured for autoCreate", topic,
                      stream);
            return Status(EPERM);
          }
          // These fields are set after the builders have run, since BuildNewEntry clears the whole
          // entry.
          next.set_isdeleted(false);
          if (request.cdc != nullptr) *next.mutable_tag()->mutable_cdcinfo() = *request.cdc;
          outcome.wrote = true;
          return true;
        };
        return rows.ChangeTopicRow(
            key, defaults.topic_meta_family,
            [&](const QuorelTopicMetaEntry* stored, QuorelTopicMetaEntry& next) -> Result<bool> {
              // Wraps the decision to keep a copy of what is about to be written.
              Result<bool> decided = change(stored, next);
              if (decided.ok() && *decided && entry != nullptr) {
                // As the loop writes it.
                outcome.found = next;
                // Predicts the sequence number of the written row: a stored 7 gives 8, and a
                // missing row gives 1. A deleted row counts as stored, so its sequence goes on.
                outcome.found.set_updateseq(stored != nullptr ? stored->updateseq() + 1 : 1);
              }
              return decided;
            });
      });
  if (!opened) {
    VORN_ERROR(StreamsClient, "GetStreamInode for stream %s failed with err %d", stream,
               result.code());
    return result;
  }
  // `wrote` records the decision, not the outcome: together with a failed result it means the row
  // was meant to be written but the change did not succeed. Refusals log nothing here.
  if (result.ok() && outcome.wrote) {
    VORN_INFO(StreamsClient, "Created topic %s, stream %s, partition %d", topic, stream, n);
  } else if (!result.ok() && outcome.wrote) {
    VORN_ERROR(StreamsClient, "Create topic %s, stream %s, partition %d failed with error %d",
               topic, stream, n, result.code());
  }
  // After a failed write `found` holds an entry that was not confirmed, so it is withheld and the
  // caller's entry stays cleared.
  if (entry != nullptr && (outcome.hand_out_found || (result.ok() && outcome.wrote))) {
    *entry = outcome.found;
  }
  return result;
}

Status CreateTopicInternal(QuorelClient& client, std::string_view stream, std::string_view topic,
                           int32_t partitions, int32_t timestamp_type, bool implicit,
                           QuorelTopicMetaEntry* entry) {
  // The fields left out keep their defaults; with a null `upstream`, a live topic of this name is
  // EEXIST.
  return MatchOrCreateTopicInternal(client,
                                    {.stream = stream,
                                     .topic = topic,
                                     .partitions = partitions,
                                     .timestamp_type = timestamp_type,
                                     .implicit = implicit},
                                    entry);
}

Status MergeTopicEntryColumnFamily(QuorelClient& client, std::string_view full_name,
                                   std::span<const ColumnFamily> families) {
  if (families.empty()) {
    VORN_ERROR(StreamsClient, "input column family list is empty");
    return Status(EINVAL);
  }
  // Asking for the flag lets a bad character be logged with the topic name alone; the result is
  // EINVAL either way.
  bool bad_chars = false;
  const Result<TopicFullName> split = CheckFullPathIsValid(full_name, &bad_chars);
  if (!split.ok()) {
    VORN_ERROR(StreamsClient, "Invalid topicFullName %s", std::string(full_name));
    return Status(EINVAL);
  }
  // The split holds just lengths, so this view points into `full_name`, which must outlive the
  // call.
  const std::string_view stream = split->stream(full_name);
  const std::string topic(split->topic(full_name));
  if (bad_chars) {
    VORN_ERROR(StreamsClient, "Invalid topicName %s", topic);
    return Status(EINVAL);
  }
  bool opened = false;
  const Status result = GetStreamInodeAndDefaults(
      client, stream, true, [&](TopicMetaRows& rows, const StreamDefaults& defaults) -> Status {
        opened = true;
        const std::string key = QuorelKeyFormat::EncodeTopicMetaKey(topic, false);
        const Status changed = rows.ChangeTopicRow(
            key, defaults.topic_meta_family,
            [&](const QuorelTopicMetaEntry* stored, QuorelTopicMetaEntry& next) -> Result<bool> {
              // A merge never creates a topic: missing and deleted rows both end it with ENOENT.
              if (stored == nullptr) return Status(ENOENT);
              if (stored->isdeleted()) {
                VORN_ERROR(StreamsClient, "Cannot edit topic %s since it is deleted", topic);
                return Status(ENOENT);
              }
              QuorelTopicMetaEntryTag merged;
              // Without a change the row is not rewritten. Otherwise the whole map is replaced,
              // since the merged one includes the stored families.
              if (!MergeColumnFamily(families, stored->tag(), &merged)) return false;
              *next.mutable_tag()->mutable_srccolumnfamilymap() = merged.srccolumnfamilymap();
              return true;
            });
        // EAGAIN, which reports too many lost races, goes back to the caller without this log
        // line.
        if (changed == ENOENT || (!changed.ok() && changed != EAGAIN)) {
          VORN_ERROR(StreamsClient, "Lookup TopicMetaEntry for topic %s failed with err %s (%lld)",
                     topic, ErrorText(changed), static_cast<long long>(changed.code()));
        }
        return changed;
      });
  if (!opened) {
    VORN_ERROR(StreamsClient, "GetStreamInode for stream %s failed with err %s (%lld)",
               std::string(stream), ErrorText(result), static_cast<long long>(result.code()));
  }
  return result;
}

// Walks both id-ordered lists side by side, taking the lower id each time. A list of 1:a, 3:x and
// a stored map of 1:b, 2:c give 1:a, 2:c, 3:x and true. Input out of order could leave an id in
// the result twice.
bool MergeColumnFamily(std::span<const ColumnFamily> families,
                       const QuorelTopicMetaEntryTag& stored, QuorelTopicMetaEntryTag* merged) {
  // `merged` must not be the tag passed as `stored`, or this would empty the map before it is
  // read.
  merged->Clear();
  const auto& map = stored.srccolumnfamilymap();
  bool changed = false;
  size_t j = 0;
  int i = 0;
  // A family taken from the list is new to the stored map, so it marks a change; one kept from the
  // tag does not.
  const auto from_list = [&](const ColumnFamily& family) {
    VORN_DEBUG(StreamsClient, "add cf name(%s) jpath(%s) id(%d) from list", family.name(),
               family.jsonpath(), family.id());
    *merged->add_srccolumnfamilymap() = family;
    changed = true;
  };
  const auto from_tag = [&](const ColumnFamily& family) {
    VORN_DEBUG(StreamsClient, "add cf name(%s) jpath(%s) id(%d) from tag", family.name(),
               family.jsonpath(), family.id());
    *merged->add_srccolumnfamilymap() = family;
  };
  while (j < families.size() && i < map.size()) {
    const ColumnFamily& given = families[j];
    const ColumnFamily& kept = map[i];
    if (given.id() < kept.id()) {
      from_list(given);
      ++j;
    } else if (kept.id() < given.id()) {
      from_tag(kept);
      ++i;
    } else {
      ColumnFamily& both = *merged->add_srccolumnfamilymap();
      both.set_id(given.id());
      both.set_name(given.name());
      if (given.name() != kept.name()) {
        VORN_DEBUG(StreamsClient, "cf change name from %s to %s", kept.name(), given.name());
        changed = true;
      }
      // The list's path wins even when it is unset there: a stored path then turns into one that
      // is present but empty.
      if (given.has_jsonpath() || kept.has_jsonpath()) both.set_jsonpath(given.jsonpath());
      ++i;
      ++j;
    }
  }
  // At most one of these loops has work left, and its ids are higher than those already merged, so
  // the order holds.
  for (; j < families.size(); ++j) from_list(families[j]);
  for (; i < map.size(); ++i) from_tag(map[i]);
  return changed;
}

Status CreateNewTopicWithStreamFid(const Fid& stream, std::string_view topic, int32_t partitions,
                                   int32_t timestamp_type, VorClient& client) {
  const std::string name(topic);
  // The key has three digits for the partition id: refuse what they cannot hold.
  if (partitions < 1 || partitions > D().maxfeedspertopic()) {
    VORN_ERROR(StreamsClient, "Topic %s cannot have %d partitions", name, partitions);
    return Status(EINVAL);
  }
  if (!ValidTimestampType(timestamp_type)) {
    VORN_ERROR(StreamsClient, "Invalid timestamp type %d for topic %s", timestamp_type, name);
    return Status(EINVAL);
  }
  TableClient& tables = client.Attached<TableClient>();
  Result<InodeRef> table = tables.opener().OpenTableWithFid(stream, nullptr, false);
  if (!table.ok()) return table.status();
  GetTableSchemaResponse reply;
  // Only the status is used: a stream whose attributes cannot be fetched ends the call before
  // anything is written.
  if (const Status read = tables.attrs().GetTableAttr(stream, false, false, &reply); !read.ok()) {
    VORN_ERROR(StreamsClient, "GetTableAttr() failed %d", read.code());
    return read;
  }
  if (!IsValidTopicName(topic)) {
    VORN_ERROR(StreamsClient, "Invalid topicName %s", name);
    return Status(EINVAL);
  }
  const std::string key = QuorelKeyFormat::EncodeTopicMetaKey(topic, false);
  QuorelTopicMetaEntry entry;
  // There is no change loop to fill these in, so they are set by hand to the values
  // MatchOrCreateTopicInternal gives a topic without a row.
  entry.set_topicuniq(1);
  entry.set_updateseq(1);
  entry.set_isdeleted(false);
  NewPartitions(partitions, entry);
  entry.set_timestamptype(static_cast<QuorelTimestampType>(timestamp_type));
  bool written = false;
  // One attempt, without a retry here. `written` tells a row that was really put from a success
  // that found the topic already there.
  const Status result =
      CheckAndPutTopicRow(**table, (*table)->name(), key, 0, nullptr, entry, false, &written);
  if (result.ok() && written) VORN_INFO(StreamsClient, "checkAndPut executed successfully");
  return result;
}

// Compares position by position, so the same columns in another order, a,b against b,a, are
// unequal. Sizes are compared before each loop, which keeps the indexes into `b` in range.
bool CDCInfoEquals(const CDCInfo& a, const CDCInfo& b) {
  if (a.prevdatatype() != b.prevdatatype() || a.newdatatype() != b.newdatatype() ||
      a.includefields_size() != b.includefields_size()) {
    return false;
  }
  for (int i = 0; i < a.includefields_size(); ++i) {
    const Qualifier& x = a.includefields(i);
    const Qualifier& y = b.includefields(i);
    if (x.cfid() != y.cfid() || x.columns_size() != y.columns_size()) return false;
    for (int c = 0; c < x.columns_size(); ++c) {
      if (x.columns(c) != y.columns(c)) return false;
    }
  }
  return true;
}

}  // namespace vorn::fs
