#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "streams/core/quorel_client.h"
#include "table/json/json_ops.h"
#include "vorn/export.h"

namespace vorn::fs {

class Arena;
class Inode;
class FilterMsg;
class JsonRecord;
class QuorelTopicMetaEntry;
class LogCompactionProgress;

// The topic defaults of a stream, from its table's attributes.
struct StreamDefaults {
  int32_t topic_meta_family = 0;  // The id of the topic-metadata family.
  bool auto_create_topics = false;
  int32_t default_partitions = 0;  // As stored: 0 when the stream never set it.
  int32_t timestamp_type = 0;      // A QuorelTimestampType.
  bool compaction_enabled = false;
};

// One topic row as a lookup found it. `status` is 0, ENOENT for no row, EIO for a row without a
// topic document, or what the table answered for the row; `entry` is touched only on 0.
struct TopicMetaRead {
  int status = 0;
  // With last sequences: the indexes into the entry's partitions whose statistics could not be
  // had. Their element of `lastseqs` is a placeholder, not an answer.
  std::vector<uint32_t> unanswered;
};

// The topic rows that one call has decoded, each with the bytes it was decoded from and the table
// it was read from: a later read of the call that gets the same bytes of the same table takes the
// entry without decoding them again. The rows are still read every time. For reads without last
// sequences; one thread.
class TopicRowMemo {
 public:
  // The entry kept for the row, if it was decoded from exactly `bytes`.
  const QuorelTopicMetaEntry* Find(const Fid& table, std::string_view key,
                                   std::string_view bytes) const;
  void Keep(const Fid& table, std::string_view key, std::string bytes,
            const QuorelTopicMetaEntry& entry);

 private:
  struct Kept {
    std::string bytes;
    std::unique_ptr<QuorelTopicMetaEntry> entry;
  };
  std::map<std::pair<Fid, std::string>, Kept> kept_;
};

// The metadata rows of a stream's topics: one JSON document per topic in the topic-metadata family,
// changed only by a check-and-put on the update sequence that was read. The callers build the keys
// (QuorelKeyFormat); document and family names come from the internal defaults.
//
// Each call acts as the identity that is current on the thread: QuorelClient::WithStream installs
// the client's. The tag sub-document is written here and read by the tag decoder. Any thread;
// waits.
class TopicMetaRows {
 public:
  // Most lost races in a row that a change of one topic takes before it gives EAGAIN.
  static constexpr int kMaxRaces = 100;

  // With `memo`, reads without last sequences take entries that the call decoded already.
  TopicMetaRows(const QuorelClient& client, QuorelStreamInfo& stream, TopicRowMemo* memo = nullptr)
      : client_(client), stream_(stream), memo_(memo) {}

  // Reads the stream's table attributes: EINVAL when the table is no stream, or the failure of the
  // attribute read or of the family lookup.
  Result<StreamDefaults> GetStreamDefaults();

  // Reads the rows of `keys` in one table call into `entries` and `reads`, which have as many
  // elements. With `with_last_seqs` each partition's last offset is asked for too, one statistics
  // request per partition; `topics` then names the topic of each key. A failure of the call as a
  // whole is returned and lands in every read's status.
  Status LookupTopicMetaEntries(std::span<const std::string> keys,
                                std::span<const std::string> topics, bool with_last_seqs,
                                std::span<QuorelTopicMetaEntry> entries,
                                std::span<TopicMetaRead> reads);
  // The same, and a failed call is logged with the stream's name.
  VORN_EXPORT Status GetTopicMetaEntries(std::span<const std::string> keys,
                                         std::span<const std::string> topics, bool with_last_seqs,
                                         std::span<QuorelTopicMetaEntry> entries,
                                         std::span<TopicMetaRead> reads);
  // One row; its status (the call's when the call failed).
  Status LookupTopicMetaEntry(std::string_view key, std::string_view topic, bool with_last_seqs,
                              QuorelTopicMetaEntry* entry, TopicMetaRead* read = nullptr);

  // Writes `entry` as the row `key` if the stored update sequence is still that of `expected`, or,
  // with `expected` null, if no row exists. 0 whenever the table took the request; `written` then
  // says whether the condition held.
  Status CheckAndPutTopicEntry(std::string_view key, int32_t family,
                               const QuorelTopicMetaEntry* expected,
                               const QuorelTopicMetaEntry& entry, bool* written);

  // The change of one topic row. Given the stored entry (null when there is no row), edits `next`,
  // a copy of it (or an empty entry), and says true to write it, false to end with 0 writing
  // nothing, or fails to end with that failure.
  using TopicChange =
      std::function<Result<bool>(const QuorelTopicMetaEntry* stored, QuorelTopicMetaEntry& next)>;

  // Reads the row, applies `change`, raises the update sequence by one (1 for a new row) and writes
  // it on the condition that nobody wrote in between; after a lost race it reads again, at most
  // kMaxRaces times in a row, then EAGAIN. A failed read other than ENOENT ends it.
  Status ChangeTopicRow(std::string_view key, int32_t family, const TopicChange& change);

  // The log-compaction statistics of a topic that a lookup has just read (its partitions set, no
  // progress yet), from the row `lc_key` of the assignments family. A missing or unreadable row
  // gives 0 with the progress as far as it was filled.
  Status LookupLcStats(std::string_view lc_key, QuorelTopicMetaEntry* entry);

  QuorelStreamInfo& stream() const { return stream_; }

  // One stored record, such as a scan of the topic rows returns, into `entry`; false when it holds
  // no topic document.
  bool JsonRecToTopicMeta(std::string_view topic, JsonRecord& record, Arena& arena,
                          bool with_last_seqs, QuorelTopicMetaEntry* entry, TopicMetaRead* read);

 private:
  // A partition's last offset from its statistics; none when they cannot be had.
  std::optional<int64_t> LastSeq(std::string_view topic, int32_t partition, int32_t uniq);

  // One row that the lookup read, into `entry` and `read`: from the memo when it holds the row's
  // bytes, else decoded (and kept in the memo).
  // `got` false when the call failed, with `code` its failure.
  void ReadTopicRow(std::string_view key, std::string_view topic, const JsonStoredRow& row,
                    bool got, int code, size_t index, Arena& arena, bool with_last_seqs,
                    QuorelTopicMetaEntry* entry, TopicMetaRead* read);
  // What stands in `lastseqs` for a partition whose last offset was not read.
  int64_t Placeholder() const;

  const QuorelClient& client_;
  QuorelStreamInfo& stream_;
  TopicRowMemo* memo_;
};

// One use of a stream for its topic rows: opens it (cached or not) as the client's identity, reads
// its topic defaults and runs `body(rows, defaults)`; closes the stream with the result. A table
// that is no stream is EINVAL.
using StreamDefaultsBody = std::function<Status(TopicMetaRows& rows, const StreamDefaults&)>;
Status GetStreamInodeAndDefaults(QuorelClient& client, std::string_view path, bool cache,
                                 const StreamDefaultsBody& body);

// The conditions of the check-and-puts. The row's existence (`exists` false: it must be absent);
// a 64-bit value at a field path of a family compared with `value` by `op` (a CompareOpProto);
// either of two conditions, which are copied.
void BuildFilterForDocExistence(FilterMsg* filter, bool exists);
Status BuildFilterForLongValueMatch(FilterMsg* filter, int op, int32_t family,
                                    std::string_view field_path, int64_t value);
// TopicMetaRows::CheckAndPutTopicEntry on a stream table that the caller opened itself; the failure
// is logged with `table_name`.
Status CheckAndPutTopicRow(Inode& table, std::string_view table_name, std::string_view key,
                           int32_t family, const QuorelTopicMetaEntry* expected,
                           const QuorelTopicMetaEntry& entry, bool changelog, bool* written);

// The row record of an entry, in `arena`: its topic document in the topic-metadata family.
Result<JsonRecord*> TopicMetaEntryToJsonRec(std::string_view key, const QuorelTopicMetaEntry& entry,
                                            Arena& arena);

// Logged as the table's path in every line of the stream's.
std::string StreamTableName(const QuorelStreamInfo& stream);
void BuildFilterUnion(FilterMsg* filter, const FilterMsg& a, const FilterMsg& b);

}  // namespace vorn::fs
