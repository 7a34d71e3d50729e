/*
 * Reads and writes the metadata rows of a stream's topics, converting between the protobuf entry
 * and the JSON document stored in a row. A read goes from a batched table get to a per-row step
 * that reuses a memoised entry or decodes the row, and may then ask for the last offset of each
 * partition. A write turns the entry into a record and sends it as a check-and-put, conditional on
 * the update sequence read earlier or on the row's absence. Changing a row joins the two in a loop
 * that starts over after a lost race. Records and values built on the way live in an arena, so
 * pointers to them are good only while it lives.
 */
#include "streams/core/topic_meta_rows.h"

#include <cinttypes>
#include <vector>

#include "base/arena.h"
#include "base/error_text.h"
#include "base/strings.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "proto/dbfilters.pb.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "rowfmt/doc/document.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/quorel_meta_decoder.h"
#include "streams/core/stream_requests.h"
#include "table/core/table.h"
#include "table/core/table_attrs.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/json/json_conditions.h"
#include "table/json/json_ops.h"
#include "table/json/json_record.h"

namespace vorn::fs {
namespace {

// The offset from which a partition's statistics give its last offset.
constexpr int64_t kLastSeqFrom = 0x7ffffffffffffffe;

const QuorelInternalDefaults& D() { return quorelInternalDefaults(); }

std::string Printable(std::string_view bytes) {
  char buffer[128];
  return DumpPrintableString(bytes, buffer, sizeof buffer);
}

// The document under `name` as a record of its own, or null when it is missing or no document.
JsonRecord* SubRecord(JsonRecord& record, Arena& arena, std::string_view name) {
  const JsonValue* value = record.getValue(name);
  // Missing and wrongly typed values look the same to the caller. One that must tell them apart
  // calls getValue first, as JsonRecToLcStats does for the statistics.
  if (value == nullptr || value->GetType() != DocType::kMap) return nullptr;
  JsonRecord* sub = JsonRecord::New(arena);
  sub->document = value->GetDocument();
  return sub;
}

// The value is allocated in the arena rather than on the stack because callers collect pointers to
// several of them and hand the whole array to setArray later.
JsonValue* Int64Value(Arena& arena, int64_t value) {
  JsonValue* made = JsonValueAlloc(arena);
  *made = DocValue::Int64(value);
  return made;
}

// Copies the text into the arena, so the value does not depend on the caller's string.
// WriteFamilies relies on this: the path it passes is a temporary that is gone at the end of the
// statement.
JsonValue* TextValue(Arena& arena, std::string_view text) {
  JsonValue* made = JsonValueAlloc(arena);
  *made = DocValue::Utf8(arena.Copy(text));
  return made;
}

// Wraps a record's document as a value, so that it can be an element of an array. The value refers
// to the document by address, so the record must live as long as the value does.
JsonValue* DocumentValue(Arena& arena, JsonRecord* record) {
  JsonValue* made = JsonValueAlloc(arena);
  *made = DocValue::OfDocument(&record->EnsureDocument());
  return made;
}

// Stores an arena copy of the text, so the record stays valid whatever happens to the protobuf
// message the text came from.
Status SetTextField(JsonRecord& record, Arena& arena, const std::string& name,
                    std::string_view text) {
  return record.setString(name, arena.Copy(text));
}

// Stores the column families as parallel arrays in which one index means one family. Families (1,
// "a", no path) and (2, "b", "x.y") become ids [1, 2], names ["a", "b"] and paths ["", "x.y"].
Status WriteFamilies(const QuorelTopicMetaEntryTag& tag, Arena& arena, JsonRecord& into) {
  const int n = tag.srccolumnfamilymap_size();
  // Without families no array is written at all, not even an empty one.
  if (n == 0) return Status::Ok();
  std::vector<JsonValue*> ids, names, paths;
  bool any_path = false;
  for (const ColumnFamily& family : tag.srccolumnfamilymap()) {
    ids.push_back(Int64Value(arena, family.id()));
    names.push_back(TextValue(arena, family.name()));
    // A family without a path keeps its place in the parallel array as an empty string.
    paths.push_back(TextValue(arena, family.has_jsonpath() ? family.jsonpath() : ""));
    any_path = any_path || family.has_jsonpath();
    VORN_DEBUG(StreamsClient, "scfm->jrec: id(%d) name(%s) path(%s)", family.id(), family.name(),
               family.has_jsonpath() ? family.jsonpath() : std::string("NULL"));
  }
  VORN_TRY(into.setArray(D().ftopictagcolumnfamilyids(), ids.data(), n));
  VORN_TRY(into.setArray(D().ftopictagcolumnfamilynames(), names.data(), n));
  // The path array is left out when no family has a path. When it is present it has as many
  // elements as the other two, which keeps the indexes aligned.
  if (any_path) VORN_TRY(into.setArray(D().ftopictagcolumnfamilyjsonpaths(), paths.data(), n));
  VORN_DEBUG(StreamsClient, "jrec has scfm size (%d) hasjson(%d)", n, any_path ? 1 : 0);
  return Status::Ok();
}

// Copies just the fields that are set in the message, so a field that was never set stays absent
// from the document instead of turning into a zero or an empty string.
Status WriteUpstream(const TableUpstreamDesc& desc, Arena& arena, JsonRecord& into) {
  JsonRecord* up = JsonRecord::New(arena);
  up->EnsureDocument();
  if (desc.has_clustername()) {
    VORN_TRY(SetTextField(*up, arena, D().ftopictagupstreamdescclustername(), desc.clustername()));
  }
  if (desc.has_tablepath()) {
    VORN_TRY(SetTextField(*up, arena, D().ftopictagupstreamdesctablepath(), desc.tablepath()));
  }
  if (desc.has_tableuuid()) {
    VORN_TRY(SetTextField(*up, arena, D().ftopictagupstreamdesctableuuid(), desc.tableuuid()));
  }
  if (desc.has_ispaused()) VORN_TRY(up->set(D().ftopictagupstreamdescispaused(), desc.ispaused()));
  if (desc.has_idx()) {
    VORN_TRY(up->set(D().ftopictagupstreamdescidx(), static_cast<int64_t>(desc.idx())));
  }
  if (desc.has_replicaidxinupstream()) {
    VORN_TRY(up->set(D().ftopictagupstreamdescreplicaidxinupstream(),
                     static_cast<int64_t>(desc.replicaidxinupstream())));
  }
  if (desc.has_multiversion()) {
    VORN_TRY(up->set(D().ftopictagupstreamdescmultiversion(), desc.multiversion()));
  }
  // The sub-document is attached even when none of its fields were set, which keeps the presence
  // of the description itself.
  return into.set(D().ftopictagupstreamdesc(), up);
}

// Builds the change-capture document: optional scalars first, then one sub-document per included
// family, holding the family id and its column names. Scalars that are not set are left out, as in
// WriteUpstream.
Status WriteCdcInfo(const CDCInfo& info, Arena& arena, JsonRecord& into) {
  JsonRecord* cdc = JsonRecord::New(arena);
  cdc->EnsureDocument();
  if (info.has_version()) {
    VORN_DEBUG(StreamsClient, "cdcinfo->jrec: version(%d)", info.version());
    VORN_TRY(cdc->set(D().ftopictagcdcinfoversion(), static_cast<int64_t>(info.version())));
  }
  if (info.has_prevdatatype()) {
    VORN_DEBUG(StreamsClient, "cdcinfo->jrec: prevDataType(%d)", info.prevdatatype());
    VORN_TRY(
        cdc->set(D().ftopictagcdcinfoprevdatatype(), static_cast<int64_t>(info.prevdatatype())));
  }
  if (info.has_newdatatype()) {
    VORN_DEBUG(StreamsClient, "cdcinfo->jrec: newDataType(%d)", info.newdatatype());
    VORN_TRY(cdc->set(D().ftopictagcdcinfonewdatatype(), static_cast<int64_t>(info.newdatatype())));
  }
  std::vector<JsonValue*> fields;
  for (const Qualifier& included : info.includefields()) {
    VORN_DEBUG(StreamsClient, "cdcinfo->jrec: includeFamId(%d) includeQaulNum(%d)", included.cfid(),
               included.columns_size());
    JsonRecord* entry = JsonRecord::New(arena);
    entry->EnsureDocument();
    VORN_TRY(entry->set(D().ftopictagcdcinfoincludefieldsfamily(),
                        static_cast<int64_t>(included.cfid())));
    std::vector<JsonValue*> qualifiers;
    for (int i = 0; i < included.columns_size(); ++i) {
      VORN_DEBUG(StreamsClient, "cdcinfo->jrec: includeFamId(%d) includeQaul(%d:%s)",
                 included.cfid(), i, included.columns(i));
      qualifiers.push_back(TextValue(arena, included.columns(i)));
    }
    // A family listed without columns gets an entry with the family id alone, with no empty column
    // array beside it.
    if (!qualifiers.empty()) {
      VORN_TRY(entry->setArray(D().ftopictagcdcinfoincludefieldsqualifers(), qualifiers.data(),
                               static_cast<int>(qualifiers.size())));
    }
    // The entry is wrapped after its fields are set. It lives in the arena, so the pointer
    // collected here is still good when the array is written after the loop.
    fields.push_back(DocumentValue(arena, entry));
  }
  if (!fields.empty()) {
    VORN_TRY(cdc->setArray(D().ftopictagcdcinfoincludefields(), fields.data(),
                           static_cast<int>(fields.size())));
  }
  return into.set(D().ftopictagcdcinfo(), cdc);
}

// Gathers the tag's parts in one document under the topic. An entry whose tag is set but empty
// still gets an empty tag document, and HasTag then counts the row as tagged.
Status WriteTag(const QuorelTopicMetaEntryTag& tag, Arena& arena, JsonRecord& topic) {
  JsonRecord* record = JsonRecord::New(arena);
  record->EnsureDocument();
  VORN_TRY(WriteFamilies(tag, arena, *record));
  if (tag.has_upstreamdesc()) VORN_TRY(WriteUpstream(tag.upstreamdesc(), arena, *record));
  if (tag.has_cdcinfo()) VORN_TRY(WriteCdcInfo(tag.cdcinfo(), arena, *record));
  return topic.set(D().ftopictag(), record);
}

// Reads "lcStats" of a statistics record into `progress`; false when it is malformed.
bool JsonRecToLcStats(JsonRecord& record, Arena& arena, LogCompactionProgress* progress) {
  JsonRecord* assigns = SubRecord(record, arena, D().cffeedassigns());
  // No assignments document means the record is malformed, whereas an assignments document without
  // statistics, tested next, is a normal state that leaves the progress as the caller prepared it.
  if (assigns == nullptr) return false;
  const JsonValue* stats_value = assigns->getValue(D().fassignlcstats());
  if (stats_value == nullptr) return true;
  JsonRecord* stats = SubRecord(*assigns, arena, D().fassignlcstats());
  if (stats == nullptr) return false;
  int64_t feeds = 0;
  if (const Status read = stats->getLong(D().fassignlcnumfeeds(), feeds); !read.ok()) {
    VORN_ERROR(StreamsClient, "json record->src get numfeeds falied, err(%d)", read.code());
    return false;
  }
  // Replaces the partition count that LookupLcStats put there with the stored one, which may be
  // larger or smaller than the number of status elements.
  progress->set_numfeeds(static_cast<int32_t>(feeds));
  // Bounded by both counts, since either can be the smaller. With a stored count of 5 and 3
  // prepared elements, 3 are visited; with a stored count of 2, the third element keeps just its
  // partition id.
  for (int i = 0; i < progress->numfeeds() && i < progress->feedstatus_size(); ++i) {
    LcPartitionStatus& status = *progress->mutable_feedstatus(i);
    char name[32];
    // The field name is the lead byte, the prefix and the partition id in lower-case hex, padded
    // to at least three digits: id 10 ends in "00a", id 4096 in "1000". It has to match the stored
    // name exactly, or the partition's statistics are passed over.
    std::snprintf(name, sizeof name, "%c%s%03x", static_cast<char>(D().keyleadbyte()),
                  D().keyprefixfeedid().c_str(), static_cast<unsigned>(status.lcfeedid()));
    // A partition without stored statistics is not an error; its element stays as prepared and the
    // loop goes on.
    if (stats->getValue(name) == nullptr) continue;
    JsonRecord* one = SubRecord(*stats, arena, name);
    if (one == nullptr) return false;
    struct Field {
      const std::string& name;
      const char* line;
      int64_t value = 0;
    };
    Field fields[] = {
        {D().fassignlcfeedid(), "json record->src get lcfeedid falied, err(%d)"},
        {D().fassignlastlctime(), "json record->src get lastlctime falied, err(%d)"},
        {D().fassignlastlccompacttime(), "json record->src get lastlccompacttime falied, err(%d)"},
        {D().fassignlcstatus(), "json record->src get lcstatus falied, err(%d)"},
    };
    // All four numbers are read before the first is stored, so a failure leaves this partition's
    // element untouched. Partitions handled earlier in the loop keep what they were given.
    for (Field& field : fields) {
      if (const Status read = one->getLong(field.name, field.value); !read.ok()) {
        VORN_ERROR(StreamsClient, field.line, read.code());
        return false;
      }
    }
    status.set_lcfeedid(static_cast<int32_t>(fields[0].value));
    status.set_lastlctime(fields[1].value);
    status.set_lastlccompacttime(fields[2].value);
    // A number that is no known status is dropped, leaving the status field as it was while the
    // times are still taken over.
    if (LogCompactionStatus_IsValid(static_cast<int>(fields[3].value))) {
      status.set_lcstatus(static_cast<LogCompactionStatus>(fields[3].value));
    }
  }
  return true;
}

}  // namespace

// Builds the document from the inside out: the topic's fields, then the optional tag, then a row
// record with the topic under the metadata family's name. The last offsets in the entry are not
// written, as they come from partition statistics and not from the row. The result belongs to
// `arena`, which must outlive its use.
Result<JsonRecord*> TopicMetaEntryToJsonRec(std::string_view key, const QuorelTopicMetaEntry& entry,
                                            Arena& arena) {
  JsonRecord* topic = JsonRecord::New(arena);
  topic->EnsureDocument();
  VORN_TRY(topic->set(D().ftopicuniq(), int64_t{entry.topicuniq()}));
  VORN_TRY(topic->set(D().ftopicupdateseq(), entry.updateseq()));
  VORN_TRY(topic->set(D().ftopicisdeleted(), entry.isdeleted()));
  VORN_TRY(topic->set(D().ftopictimestamptype(), static_cast<int64_t>(entry.timestamptype())));
  std::vector<JsonValue*> feeds;
  for (const int32_t id : entry.feedids()) feeds.push_back(Int64Value(arena, id));
  // Written even when there are no partitions, so the field is then an empty array, unlike the
  // optional arrays of the tag.
  VORN_TRY(topic->setArray(D().ftopicfeedids(), feeds.data(), static_cast<int>(feeds.size())));
  VORN_DEBUG(StreamsClient, "Set meta feedlistsze %d", entry.feedids_size());
  if (entry.has_tag()) VORN_TRY(WriteTag(entry.tag(), arena, *topic));
  JsonRecord* row = JsonRecord::New(arena, key);
  row->EnsureDocument();
  VORN_TRY(row->set(D().cftopicmeta(), topic));
  return row;
}

std::string StreamTableName(const QuorelStreamInfo& stream) { return stream.table().name(); }

// Runs open, defaults, body and close in that order, and closes the stream whether or not the
// defaults could be read. A failed open returns early, with nothing to close.
Status GetStreamInodeAndDefaults(QuorelClient& client, std::string_view path, bool cache,
                                 const StreamDefaultsBody& body) {
  // Covers the whole function, so the open, the attribute read, the body and the close all run as
  // the client's identity.
  ScopedIdentity as(client.identity());
  Result<StreamRef> opened = client.OpenStream(path, cache);
  if (!opened.ok()) {
    VORN_ERROR(StreamsClient, "OpenStream for stream %s failed with err %d", path, opened.code());
    return opened.status();
  }
  StreamRef stream = *std::move(opened);
  // Borrows the stream that `stream` holds, so the body must not keep a reference to the rows
  // beyond its own return.
  TopicMetaRows rows(client, *stream);
  Result<StreamDefaults> defaults = rows.GetStreamDefaults();
  // The body runs only with defaults in hand. Otherwise the read's failure takes its place as the
  // result, and goes to the close as well as to the caller.
  const Status result = defaults.ok() ? body(rows, *defaults) : defaults.status();
  client.CloseStream(std::move(stream), result);
  return result;
}

// Combines two lookups: the table attributes, which also tell whether the table is a stream, and
// the numeric id of the topic-metadata family. The id is needed because the check-and-put
// condition addresses the family by number, while documents use its name.
Result<StreamDefaults> TopicMetaRows::GetStreamDefaults() {
  TableClient& tables = stream_.client().Attached<TableClient>();
  GetTableSchemaResponse reply;
  if (const Status read = tables.attrs().GetTableAttr(stream_.fid(), false, false, &reply);
      !read.ok()) {
    VORN_ERROR(StreamsClient, "GetTableAttr() for inode %s failed %d", StreamTableName(stream_),
               read.code());
    return read;
  }
  // A reply without attributes is treated like a table that is no stream, so nothing below reads
  // attributes that were not sent.
  if (!reply.has_attr() || !reply.attr().isstream()) {
    VORN_ERROR(StreamsClient, "File %s is not a quorel table", StreamTableName(stream_));
    return Status(EINVAL);
  }
  const Result<int32_t> family =
      tables.opener().GetFamilyId(stream_.table(), D().cftopicmeta().c_str());
  if (!family.ok()) {
    VORN_ERROR(StreamsClient, "GetFamilyId() for stream %s family %s failed with err %d",
               StreamTableName(stream_), D().cftopicmeta(), family.code());
    return family.status();
  }
  const QuorelTableAttr& attr = reply.attr().quorelattr();
  // Compaction counts as enabled for both the plain and the forced setting; any other value gives
  // false.
  return StreamDefaults{.topic_meta_family = *family,
                        .auto_create_topics = attr.autocreatetopics(),
                        .default_partitions = attr.defaultpartitions(),
                        .timestamp_type = attr.timestamptype(),
                        .compaction_enabled = attr.compactionconfig() == CompactionEnable ||
                                              attr.compactionconfig() == CompactionForceEnable};
}

// A hit needs the same table, the same key and identical bytes, so a row rewritten since it was
// kept misses and is decoded again. The returned pointer belongs to the memo and is good until
// Keep replaces that row's entry.
const QuorelTopicMetaEntry* TopicRowMemo::Find(const Fid& table, std::string_view key,
                                               std::string_view bytes) const {
  const auto kept = kept_.find(std::pair(table, std::string(key)));
  return kept != kept_.end() && kept->second.bytes == bytes ? kept->second.entry.get() : nullptr;
}

// Holds one version per table and key: keeping a row again overwrites its bytes and entry. The
// entry is copied, so the caller may go on changing its own.
void TopicRowMemo::Keep(const Fid& table, std::string_view key, std::string bytes,
                        const QuorelTopicMetaEntry& entry) {
  Kept& kept = kept_[std::pair(table, std::string(key))];
  kept.bytes = std::move(bytes);
  kept.entry = std::make_unique<QuorelTopicMetaEntry>(entry);
}

namespace {

// Looks at the raw document rather than the decoded entry, because a tag that failed to decode has
// been cleared from the entry and would seem never to have been there.
bool HasTag(JsonRecord& record, Arena& arena) {
  JsonRecord* doc = SubRecord(record, arena, D().cftopicmeta());
  return doc != nullptr && doc->getValue(D().ftopictag()) != nullptr;
}

// A stored row's bytes as one text: each share's family id, length and bytes.
std::string RowBytes(const JsonStoredRow& row) {
  // The length in front of each share keeps different rows from giving the same text. Family 1
  // with "a" and family 2 with "b" give "1:1:a2:1:b", while family 1 alone with "a2:1:b" gives
  // "1:6:a2:1:b".
  std::string bytes;
  for (const PerCFRowCol& share : row.shares) {
    bytes += std::to_string(share.cfId) + ':' + std::to_string(share.rowCol.size()) + ':';
    bytes += share.rowCol;
  }
  return bytes;
}

}  // namespace

// Fetches all rows in one get and hands them one by one to ReadTopicRow. Ok means that the table
// gave a status per row, not that each row was found or readable, so callers must check the status
// in `reads`.
Status TopicMetaRows::LookupTopicMetaEntries(std::span<const std::string> keys,
                                             std::span<const std::string> topics,
                                             bool with_last_seqs,
                                             std::span<QuorelTopicMetaEntry> entries,
                                             std::span<TopicMetaRead> reads) {
  Arena arena;
  // Views into `keys`, not copies, so the strings must stay in place until the rows are decoded.
  std::vector<std::string_view> ids(keys.begin(), keys.end());
  std::vector<JsonStoredRow> rows(keys.size());
  int* statuses = nullptr;
  const std::string_view fields[] = {D().cftopicmeta()};
  const int call =
      jsonGetShares(stream_.inode(), arena, ids, fields, &statuses, rows, client_.isChangelog());
  // No status array means there is no answer for any row. The call's code is then the failure, or
  // EIO when the call reported 0 and still gave no statuses.
  if (statuses == nullptr) {
    const Status failed(call != 0 ? call : EIO);
    VORN_ERROR(StreamsClient, "GET operation on stream %s failed with err %s (%lld)",
               StreamTableName(stream_), ErrorText(failed), static_cast<long long>(failed.code()));
    // Lets callers that look only at the reads see the failure too; the entries are not touched.
    for (TopicMetaRead& read : reads) read.status = failed.code();
    return failed;
  }
  // `entries` and `reads` are indexed without a check and must be at least as long as `keys`.
  // `topics` may be shorter, and a key beyond its end gets an empty topic name, which is enough
  // when no last offsets are wanted.
  for (size_t i = 0; i < keys.size(); ++i) {
    ReadTopicRow(keys[i], i < topics.size() ? topics[i] : std::string_view(), rows[i], call == 0,
                 statuses[i], i, arena, with_last_seqs, &entries[i], &reads[i]);
  }
  return Status::Ok();
}

// Settles one row in a fixed order: memo hit, failure from the table or the decoding, missing row
// (ENOENT), row without a topic document (EIO), and finally a good entry, which is kept if the
// memo may hold it. The status is reset first, so returning early on a memo hit means 0.
void TopicMetaRows::ReadTopicRow(std::string_view key, std::string_view topic,
                                 const JsonStoredRow& row, bool got, int code, size_t index,
                                 Arena& arena, bool with_last_seqs, QuorelTopicMetaEntry* entry,
                                 TopicMetaRead* read) {
  *read = {};
  // Last sequences are asked for anew by every read, so only reads without them keep entries.
  const bool memo = memo_ != nullptr && !with_last_seqs && got && code == 0 && row.found;
  // Filled only when the memo can be used. The same text serves the lookup and, after a miss, is
  // moved into the memo with the decoded entry.
  std::string bytes;
  if (memo) {
    bytes = RowBytes(row);
    if (const QuorelTopicMetaEntry* kept = memo_->Find(stream_.fid(), key, bytes)) {
      *entry = *kept;
      VORN_DEBUG(StreamsClient, "Get meta feedlistsze %d", entry->feedids_size());
      // The placeholder follows the count-key flag, which any answer may have changed since.
      const int64_t placeholder = Placeholder();
      for (int i = 0; i < entry->lastseqs_size(); ++i) entry->set_lastseqs(i, placeholder);
      return;
    }
  }
  // A failed call is every row's code, and nothing of it is decoded.
  const Result<JsonRecord*> record =
      got ? jsonDecodeShares(stream_.inode(), arena, key, row, code, index)
          : Result<JsonRecord*>(Status(code));
  const Status status = record.status();
  read->status = status.code();
  if (!status.ok()) {
    VORN_ERROR(StreamsClient, "GET operation for topic %s failed with err %s (%lld)",
               Printable(key), ErrorText(status), static_cast<long long>(status.code()));
  } else if (*record == nullptr) {
    // Logged at debug level because a missing row is an ordinary answer: ChangeTopicRow takes
    // ENOENT as the sign to create the row.
    VORN_DEBUG(StreamsClient, "GET operation for topic %s returned empty rec", Printable(key));
    read->status = ENOENT;
  } else if (!JsonRecToTopicMeta(topic, **record, arena, with_last_seqs, entry, read)) {
    VORN_ERROR(StreamsClient, "GET operation for topic %s returned an invalid record",
               Printable(key));
    read->status = EIO;
  } else if (memo && !HasTag(**record, arena)) {
    // A tag's decoding tells what it finds wrong each time, so a tagged row is decoded each time.
    memo_->Keep(stream_.fid(), key, std::move(bytes), *entry);
  }
}

// Adds one log line for a failure of the whole call. Failures of single rows are not repeated
// here, as ReadTopicRow has logged them.
Status TopicMetaRows::GetTopicMetaEntries(std::span<const std::string> keys,
                                          std::span<const std::string> topics, bool with_last_seqs,
                                          std::span<QuorelTopicMetaEntry> entries,
                                          std::span<TopicMetaRead> reads) {
  const Status call = LookupTopicMetaEntries(keys, topics, with_last_seqs, entries, reads);
  if (!call.ok()) {
    VORN_ERROR(StreamsClient, "GetTopicMetaEntries for stream %s hit error %d", stream_.name(),
               call.code());
  }
  return call;
}

// Runs the batch lookup with spans of length one and folds the two levels of failure into one
// status: the call's if it failed, else the row's. ENOENT therefore reaches the caller as a plain
// return value.
Status TopicMetaRows::LookupTopicMetaEntry(std::string_view key, std::string_view topic,
                                           bool with_last_seqs, QuorelTopicMetaEntry* entry,
                                           TopicMetaRead* read) {
  const std::string keys[] = {std::string(key)};
  const std::string topics[] = {std::string(topic)};
  TopicMetaRead own;
  // Callers may pass no `read`, but the row's status is needed for the return value, so a local
  // one stands in.
  TopicMetaRead& result = read != nullptr ? *read : own;
  const Status call =
      LookupTopicMetaEntries(keys, topics, with_last_seqs, {entry, 1}, {&result, 1});
  return call.ok() ? Status(result.status) : call;
}

// Decodes leniently: a field that is missing or of the wrong type keeps its protobuf default, and
// only a missing topic document makes the result false. `read` is used just for partitions whose
// last offset was asked for and not had.
bool TopicMetaRows::JsonRecToTopicMeta(std::string_view topic, JsonRecord& record, Arena& arena,
                                       bool with_last_seqs, QuorelTopicMetaEntry* entry,
                                       TopicMetaRead* read) {
  JsonRecord* doc = SubRecord(record, arena, D().cftopicmeta());
  if (doc == nullptr) return false;
  // Comes after the document check, so a false result leaves the caller's entry as it was, while a
  // true one carries nothing over from earlier content.
  entry->Clear();
  int64_t number = 0;
  bool flag = false;
  // Must be read before the partition loop, because LastSeq builds its keys with this value.
  if (doc->getLong(D().ftopicuniq(), number).ok())
    entry->set_topicuniq(static_cast<int32_t>(number));
  if (doc->getLong(D().ftopicupdateseq(), number).ok()) entry->set_updateseq(number);
  if (doc->getBoolean(D().ftopicisdeleted(), flag).ok()) entry->set_isdeleted(flag);
  if (doc->getLong(D().ftopictimestamptype(), number).ok() &&
      QuorelTimestampType_IsValid(static_cast<int>(number))) {
    entry->set_timestamptype(static_cast<QuorelTimestampType>(number));
  }
  int n = 0;
  JsonValue** feeds = doc->getArrayAndSize(D().ftopicfeedids(), n);
  // A missing array is treated as a topic without partitions, whatever the call left in `n`.
  if (feeds == nullptr) n = 0;
  VORN_DEBUG(StreamsClient, "Get meta feedlistsze %d", n);
  const int64_t placeholder = Placeholder();
  for (int i = 0; i < n; ++i) {
    const auto id = static_cast<int32_t>(feeds[i]->INT64Value());
    entry->add_feedids(id);
    std::optional<int64_t> last;
    if (with_last_seqs) last = LastSeq(topic, id, entry->topicuniq());
    // One element is added per partition in either mode, which keeps `lastseqs` parallel to
    // `feedids`. If partitions 0, 1 and 2 answer 10, nothing and 7 and the placeholder is -1, the
    // list is [10, -1, 7] and `unanswered` is [1]. Without last offsets the list is all
    // placeholders and `unanswered` stays empty.
    entry->add_lastseqs(last.value_or(placeholder));
    if (with_last_seqs && !last.has_value()) read->unanswered.push_back(static_cast<uint32_t>(i));
  }
  QuorelMetaDecoder decoder(D(), &arena);
  // Asking for the mutable tag already marks it as set, so when the decoder reports false it has
  // to be cleared again, or has_tag would be true for a row that yielded no tag.
  if (!decoder.ExtractQuorelTopicMetaEntryTag(doc->getValue(D().ftopictag()),
                                              entry->mutable_tag())) {
    entry->clear_tag();
  }
  return true;
}

// Depends on a client-wide flag and is computed at each use rather than stored. Since 0 may stand
// here for an unread offset, callers tell answers from placeholders by `unanswered`, not by the
// number.
int64_t TopicMetaRows::Placeholder() const {
  return stream_.client().Attached<TableClient>().msg_count_key() ? -1 : 0;
}

// Asks for the statistics of the key range between two message keys that share topic, partition
// and `uniq`, the first with the fixed offset and the second without one. Key encoding errors, a
// failed request and a reply without a last offset all give none, so one bad partition does not
// fail the row.
std::optional<int64_t> TopicMetaRows::LastSeq(std::string_view topic, int32_t partition,
                                              int32_t uniq) {
  const Result<std::string> start =
      QuorelKeyFormat::EncodeMsgKey(topic, partition, uniq, kLastSeqFrom, false);
  const Result<std::string> end = QuorelKeyFormat::EncodeMsgKey(topic, partition, uniq);
  if (!start.ok() || !end.ok()) return std::nullopt;
  TopicFeedStatInfo info;
  if (!QuorelTopicFeedStat(stream_.client(), stream_.table(), *start, *end, &info).ok()) {
    return std::nullopt;
  }
  // A reply that describes no partition answers nothing, as a failed request does.
  if (!info.has_lastseq()) return std::nullopt;
  return info.lastseq();
}

Status TopicMetaRows::CheckAndPutTopicEntry(std::string_view key, int32_t family,
                                            const QuorelTopicMetaEntry* expected,
                                            const QuorelTopicMetaEntry& entry, bool* written) {
  return CheckAndPutTopicRow(stream_.inode(), StreamTableName(stream_), key, family, expected,
                             entry, client_.isChangelog(), written);
}

// Writes the row under one condition sent along with it, so the table does the comparison and the
// write as one step. With `expected` at update sequence 7 the put lands only while the stored
// value is 7; with `expected` null it lands only if there is no row. A condition that does not
// hold is no failure: the result is Ok and `written` stays false.
Status CheckAndPutTopicRow(Inode& table, std::string_view table_name, std::string_view key,
                           int32_t family, const QuorelTopicMetaEntry* expected,
                           const QuorelTopicMetaEntry& entry, bool changelog, bool* written) {
  *written = false;
  Arena arena;
  FilterMsg condition;
  if (expected != nullptr) {
    VORN_TRY(BuildFilterForLongValueMatch(&condition, EQUAL, family, D().ftopicupdateseqwithv(),
                                          expected->updateseq()));
  } else {
    BuildFilterForDocExistence(&condition, false);
  }
  VORN_ASSIGN(JsonRecord* const record, TopicMetaEntryToJsonRec(key, entry, arena));
  FilterMsg* conditions[] = {&condition};
  JsonRecord* const records[] = {record};
  int* statuses = nullptr;
  bool* held = nullptr;
  const int call = jsonCheckAndPut(table, arena, conditions, records, &statuses, &held, changelog);
  // The row's own status comes first, then the call's code, then EIO when the call reported 0 but
  // gave no status.
  const Status result(statuses != nullptr ? statuses[0] : (call != 0 ? call : EIO));
  if (!result.ok()) {
    VORN_ERROR(StreamsClient, "jsonCheckAndPut for stream %s failed with err %s (%lld)",
               std::string(table_name), ErrorText(result), static_cast<long long>(result.code()));
    return result;
  }
  *written = held != nullptr && held[0];
  return Status::Ok();
}

// An optimistic loop. With a stored sequence of 7 it writes 8 on the condition that 7 is still
// there; if someone else wrote 8 first, the next round reads 8 and tries 9. `change` runs again in
// every round on the newly read entry, so it must bear being repeated and must not build on what
// an earlier round left behind.
Status TopicMetaRows::ChangeTopicRow(std::string_view key, int32_t family,
                                     const TopicChange& change) {
  for (int race = 0; race < kMaxRaces; ++race) {
    QuorelTopicMetaEntry stored;
    // No last offsets are requested, so the topic name can be empty and a memo may spare the
    // decoding. The row itself is still fetched each round, which is how a rival's write is
    // noticed.
    const Status read = LookupTopicMetaEntry(key, {}, false, &stored);
    if (!read.ok() && read != ENOENT) return read;
    // Null stands for a missing row from here on. It tells `change` that there is nothing stored
    // and turns the put's condition into one on absence.
    const QuorelTopicMetaEntry* current = read.ok() ? &stored : nullptr;
    QuorelTopicMetaEntry next;
    if (current != nullptr) next = stored;
    VORN_ASSIGN(const bool write, change(current, next));
    if (!write) return Status::Ok();
    // Set after `change` has run, so any sequence the callback put there is overwritten. Each
    // successful write thus alters the value that competing writers compare against.
    next.set_updateseq(current != nullptr ? current->updateseq() + 1 : 1);
    bool written = false;
    // A failed put ends the loop at once. Only a put that the table accepted but whose condition
    // did not hold leads to another round.
    VORN_TRY(CheckAndPutTopicEntry(key, family, current, next, &written));
    if (written) return Status::Ok();
    VORN_INFO(StreamsClient, "checkAndPut hit a race, retrying op");
  }
  return Status(EAGAIN);
}

// Prepares one status element per partition from the entry, then fills them from the stored row.
// The elements are appended, so an entry that already carries progress would end up with them
// twice.
Status TopicMetaRows::LookupLcStats(std::string_view lc_key, QuorelTopicMetaEntry* entry) {
  Arena arena;
  LogCompactionProgress& progress = *entry->mutable_lcprogress();
  progress.set_numfeeds(entry->feedids_size());
  // JsonRecToLcStats finds each partition's statistics by the id set here, so this must come
  // before the read is decoded.
  for (const int32_t id : entry->feedids()) progress.add_feedstatus()->set_lcfeedid(id);
  const std::string_view ids[] = {lc_key};
  // The get writes one record pointer per id, and with a single id this variable serves as an
  // array of one.
  JsonRecord* record = nullptr;
  int* statuses = nullptr;
  const std::string_view fields[] = {D().cffeedassigns()};
  const int call =
      jsonGet(stream_.inode(), arena, ids, fields, &statuses, &record, client_.isChangelog());
  if (statuses == nullptr) {
    const Status failed(call != 0 ? call : EIO);
    VORN_ERROR(StreamsClient, "GET operation on stream %s failed with err %s (%lld)",
               StreamTableName(stream_), ErrorText(failed), static_cast<long long>(failed.code()));
    return failed;
  }
  const Status row(statuses[0]);
  // Only an error status for the row is passed on to the caller. An absent record or malformed
  // statistics are logged at debug level and return 0, with the prepared elements filled as far as
  // decoding got.
  if (!row.ok()) {
    VORN_ERROR(StreamsClient, "GET operation for topic %s failed with err %s (%lld)",
               Printable(lc_key), ErrorText(row), static_cast<long long>(row.code()));
  } else if (record == nullptr) {
    VORN_DEBUG(StreamsClient, "GET operation for topic %s returned empty rec", Printable(lc_key));
  } else if (!JsonRecToLcStats(*record, arena, &progress)) {
    VORN_DEBUG(StreamsClient,
               "GET operation for topic %s returned a recordwith none/invalid logcompaction stats",
               Printable(lc_key));
  }
  return row;
}

// Expresses existence as a comparison of the value with null: EQUAL holds when there is no row,
// NOT_EQUAL when there is one. The comparator is serialised into a row filter, and that in turn
// into the message.
void BuildFilterForDocExistence(FilterMsg* filter, bool exists) {
  FilterComparatorProto compare;
  compare.mutable_comparator()->set_name(TypeIdText(kNullComparatorTypeId));
  compare.mutable_comparator()->set_serializedcomparator(NullComparatorProto().SerializeAsString());
  compare.set_compareop(exists ? NOT_EQUAL : EQUAL);
  compare.set_comparatormode(CMP_VALUE);
  RowFilterProto row;
  *row.mutable_filtercomparator() = compare;
  // Drops whatever the caller's message held, so one message can be reused for several conditions.
  filter->Clear();
  filter->set_id(TypeIdText(kRowFilterTypeId));
  filter->set_serializedstate(row.SerializeAsString());
}

// The number is first encoded as a document value, since the comparison is made against a field
// inside a stored document. If the encoding fails, the status is returned and `filter` has not
// been touched.
Status BuildFilterForLongValueMatch(FilterMsg* filter, int op, int32_t family,
                                    std::string_view field_path, int64_t value) {
  Arena arena;
  VORN_ASSIGN(const std::string_view document,
              ConditionValueDocument(arena, DocValue::Int64(value)));
  // `op` is cast without a range check, so the caller has to pass a valid comparison operator.
  BuildConditionFilter(family, field_path, static_cast<CompareOp>(op),
                       DocumentValueComparator(document), filter);
  return Status::Ok();
}

// Joins the two conditions with OR, so a row passes when at least one of them holds.
void BuildFilterUnion(FilterMsg* filter, const FilterMsg& a, const FilterMsg& b) {
  const FilterMsg* both[] = {&a, &b};
  BuildFilterList(FilterList::kOr, both, filter);
}

}  // namespace vorn::fs
