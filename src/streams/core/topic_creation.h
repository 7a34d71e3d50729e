#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "vorn/export.h"

namespace vorn::fs {

class CDCInfo;
class ColumnFamily;
class QuorelClient;
class QuorelTopicMetaEntry;
class QuorelTopicMetaEntryTag;
class TableUpstreamDesc;
class VorClient;

// What a topic creation is asked for. `families`, `upstream` and `cdc` describe a change-log
// topic's source table; without `upstream` an existing topic is EEXIST.
struct TopicRequest {
  std::string_view stream;
  std::string_view topic;
  int32_t partitions = 0;      // 0: the stream's default, 1 when the stream set none.
  int32_t timestamp_type = 1;  // A QuorelTimestampType; NoTimestampType (1) takes the stream's.
  bool implicit = false;       // A producer creates it because it writes to it.
  std::span<const ColumnFamily> families = {};
  const TableUpstreamDesc* upstream = nullptr;
  // Reuse a topic whose stored source uuid is missing or empty, and create none.
  bool use_existing = false;
  const CDCInfo* cdc = nullptr;
};

// Finds or creates a topic as the client's identity: creates it when its row is missing, again
// over a deleted row (its uniquifier one higher), and for a change-log topic reuses one of the same
// source uuid, merging the source's families into it. `entry` (may be null) gets the entry as
// written or found; it stays cleared on failure, except for EEXIST and for ENOENT with
// `use_existing`, which hand out what is stored. A count outside 1 to the partition limit, a
// timestamp type outside 1 to 3 or a bad name is EINVAL before anything is written; EPERM for an
// implicit creation on a stream that does not create topics itself. Lost races are retried from a
// fresh read, at most TopicMetaRows::kMaxRaces in a row, then EAGAIN.
Status MatchOrCreateTopicInternal(QuorelClient& client, const TopicRequest& request,
                                  QuorelTopicMetaEntry* entry);

// MatchOrCreateTopicInternal without a source table and without reuse.
Status CreateTopicInternal(QuorelClient& client, std::string_view stream, std::string_view topic,
                           int32_t partitions, int32_t timestamp_type, bool implicit,
                           QuorelTopicMetaEntry* entry);

// Merges `families` into the stored family map of the topic /stream:topic. EINVAL without
// families or for a bad full name, ENOENT for a missing or deleted topic; 0 when nothing changed.
VORN_EXPORT Status MergeTopicEntryColumnFamily(QuorelClient& client, std::string_view full_name,
                                               std::span<const ColumnFamily> families);

// Clears `merged` and fills its family map with the merge of `families` and `stored`'s map, both
// in ascending id order: on equal ids the list's name and path win. True when it differs from
// the stored map: a family added from the list, or one renamed (a changed path alone is no change).
bool MergeColumnFamily(std::span<const ColumnFamily> families,
                       const QuorelTopicMetaEntryTag& stored, QuorelTopicMetaEntryTag* merged);

// Creates a topic of exactly `partitions` partitions (1 to the limit, else EINVAL) in the stream
// table `stream` through `client`, as the identity current on the thread: that is the caller's
// business. 0 also when the topic already exists.
VORN_EXPORT Status CreateNewTopicWithStreamFid(const Fid& stream, std::string_view topic,
                                               int32_t partitions, int32_t timestamp_type,
                                               VorClient& client);

// Whether two change-data descriptions log the same: data types and included fields, in order.
// The version and the presence of fields are not compared.
VORN_EXPORT bool CDCInfoEquals(const CDCInfo& a, const CDCInfo& b);

}  // namespace vorn::fs
