/*
 * Lists the topics of one stream with their partition counts, and builds the row-key patterns and
 * scan filters that pattern subscriptions use too. A listing resolves the name against the default
 * stream, then scans the topic-metadata range, narrowed by a pattern when the name has a topic
 * part, and gathers only topic names. ReadCounts then looks those names up in batches and fills
 * the two output lists. The scan ends before the lookups begin, and an error in either phase
 * leaves both lists empty.
 */
#include "streams/consumer/topic_listing.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>

#include "base/trace.h"
#include "proto/dbfilters.pb.h"
#include "proto/quorelserver.pb.h"
#include "security/identity.h"
#include "streams/consumer/group_join.h"
#include "streams/consumer/listener.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/topic_full_name.h"
#include "streams/core/topic_meta_rows.h"
#include "table/scan/scanner.h"

namespace vorn::fs {
namespace {

constexpr uint32_t kFilterListTypeId = 0xa42ebf64;
constexpr size_t kBatch = 100;

// The partition counts of `names`, topics of `stream`, appended to `out` a batch at a time.
int ReadCounts(QuorelClient& client, QuorelStreamInfo& stream,
               const std::vector<std::string>& names, std::vector<std::string>* fullNames,
               std::vector<int32_t>* partitionCounts) {
  TopicMetaRows rows(client, stream);
  for (size_t done = 0; done < names.size(); done += kBatch) {
    // The last batch takes what is left: 250 names are read as 100, 100 and 50.
    const size_t count = std::min(kBatch, names.size() - done);
    const std::span<const std::string> topics(names.data() + done, count);
    std::vector<std::string> keys;
    for (const std::string& topic : topics)
      keys.push_back(QuorelKeyFormat::EncodeTopicMetaKey(topic));
    std::vector<QuorelTopicMetaEntry> entries(count);
    // Both lists run parallel to `topics`. The lookup's overall result is dropped because each
    // row's own status is tested below.
    std::vector<TopicMetaRead> reads(count);
    (void)rows.LookupTopicMetaEntries(keys, topics, false, entries, reads);
    for (size_t i = 0; i < count; ++i) {
      switch (reads[i].status) {
        case 0:
          break;
        case EIO:  // The row holds no topic document.
          VORN_ERROR(StreamsListener, "Scanner operation for stream %s failed while decoding",
                     stream.name());
          return EIO;
        // One vanished topic ends the whole listing, and the caller gets EIO, not ENOENT.
        case ENOENT:  // The row the scan found is gone: no record to list.
          VORN_ERROR(StreamsListener, "Scanner operation for stream %s returned an invalid record",
                     stream.name());
          return EIO;
        default:
          VORN_ERROR(StreamsListener, "Scanner failed to get a row with error %d", reads[i].status);
          return reads[i].status;
      }
      // Names and counts are appended in pairs, so equal indexes belong together. On a later error
      // the pairs already appended stay until GetTopicsFromStream clears them.
      fullNames->push_back(stream.name() + ":" + topics[i]);
      partitionCounts->push_back(entries[i].feedids_size());
      VORN_DEBUG(StreamsListener, "For stream %s, found topic %s with %d partitions", stream.name(),
                 fullNames->back(), partitionCounts->back());
    }
  }
  return 0;
}

}  // namespace

std::string TopicMetaKeyPattern(std::string_view topicPattern) {
  // The pattern's own ^ is taken off because the anchor goes before the whole encoded key, so
  // ^logs.* and logs.* give the same result. With the closing $ the entire key has to match: logs
  // does not select the topic logs2.
  if (!topicPattern.empty() && topicPattern.front() == '^') topicPattern.remove_prefix(1);
  return "^" + QuorelKeyFormat::EncodeTopicMetaKey(topicPattern, true) + "$";
}

void SetRegexFilter(ScanOptions* options, std::string_view pattern,
                    std::optional<std::string_view> exclusionPattern) {
  FilterMsg match;
  PopulateFilterMsgWithRegex(pattern, EQUAL, &match);
  if (!exclusionPattern.has_value() || exclusionPattern->empty()) {
    options->filter = std::move(match);
    return;
  }
  FilterListProto list;
  // A row has to match the wanted pattern and must not match the excluded one: for topics logs.*
  // without logs9, logs1 passes and logs9 is dropped.
  list.set_operator_(FilterListProto::MUST_PASS_ALL);
  PopulateFilterMsgWithRegex(*exclusionPattern, NOT_EQUAL, list.add_filters());
  *list.add_filters() = std::move(match);
  FilterMsg filter;
  char id[9];
  std::snprintf(id, sizeof id, "%08x", kFilterListTypeId);
  filter.set_id(id);
  filter.set_serializedstate(list.SerializeAsString());
  options->filter = std::move(filter);
}

int TopicListing::GetTopicsFromStream(std::optional<std::string_view> name,
                                      std::vector<std::string>* fullNames,
                                      std::vector<int32_t>* partitionCounts) {
  fullNames->clear();
  partitionCounts->clear();
  // With the default stream /s, the name t becomes /s:t, and no name at all becomes /s.
  const std::optional<std::string>& fallback = listener_.config().consumerdefaultstream;
  const bool has_default = fallback.has_value() && !fallback->empty();
  std::string resolved;
  if (!name.has_value()) {
    if (!has_default) {
      VORN_ERROR(StreamsListener, "GetTopicsFromStream failed: stream name cannot be NULL");
      return EINVAL;
    }
    resolved = *fallback;
  } else if (name->empty() || name->front() != '/') {
    if (!has_default) {
      VORN_ERROR(StreamsListener,
                 "GetTopicsFromStream failed: default stream is not set but input was %s", *name);
      return EINVAL;
    }
    resolved = *fallback + ":" + std::string(*name);
  } else {
    resolved = std::string(*name);
  }

  // A name that does not pass as a full path is taken whole as the stream, with no filter: /s
  // lists all its topics, /s:a.* only the matching ones.
  std::string stream = resolved;
  ScanOptions options;
  QuorelKeyFormat::EncodeTopicMetaBoundaries(&options.start_key, &options.stop_key);
  bool bad_chars = false;
  if (Result<TopicFullName> split = CheckFullPathIsValid(resolved, &bad_chars); split.ok()) {
    stream = std::string(split->stream(resolved));
    SetRegexFilter(&options, TopicMetaKeyPattern(split->topic(resolved)), std::nullopt);
  }

  QuorelClient& client = listener_.streams();
  const ScopedIdentity as(client.identity());
  Result<StreamRef> opened = listener_.OpenStreamToList(stream);
  if (!opened.ok()) return opened.code();
  StreamRef info = std::move(*opened);
  auto scanner = std::make_shared<Scanner>();
  // This path closes the stream itself, because it returns before the shared close at the end.
  if (const Status made = scanner->Init(info->table(), std::move(options)); !made.ok()) {
    VORN_ERROR(StreamsListener,
               "Cannot initialize scanner (err %d), cannot process get topic lists for stream %s",
               made.code(), stream);
    client.CloseStream(std::move(info), made);
    return made.code();
  }
  std::vector<std::string> names;
  int result = 0;
  for (;;) {
    ScannedRow row;
    int returned = 0;
    result = scanner->Next(1, &row, &returned, nullptr);
    if (result != 0) {
      VORN_ERROR(StreamsListener, "Scanner failed to get a row with error %d", result);
      break;
    }
    if (returned == 0) break;
    std::string_view topic;
    // Keys that do not decode as topic keys are skipped. The name is copied, since `row` lives for
    // one round only.
    if (QuorelKeyFormat::DecodeTopicMetaKey(row.key(), &topic)) names.emplace_back(topic);
  }
  (void)scanner->Close();
  if (result == 0) result = ReadCounts(client, *info, names, fullNames, partitionCounts);
  if (result != 0) {
    fullNames->clear();
    partitionCounts->clear();
  }
  client.CloseStream(std::move(info), result);
  return result;
}

}  // namespace vorn::fs
