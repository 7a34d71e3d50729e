#include "streams/core/quorel_admin.h"

#include <strings.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "base/error_text.h"
#include "base/strings.h"
#include "base/trace.h"
#include "client/credentials.h"
#include "client/vor_client.h"
#include "file/names/path_walker.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "proto/security.pb.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/stream_requests.h"
#include "streams/core/topic_creation.h"
#include "streams/core/topic_full_name.h"
#include "streams/core/topic_meta_rows.h"
#include "table/core/bulk_requests.h"
#include "table/core/table.h"
#include "table/core/table_attrs.h"
#include "table/core/table_client.h"
#include "table/core/table_creator.h"
#include "table/rows/table_admin.h"

namespace vorn::fs {
namespace {

const QuorelInternalDefaults& D() { return quorelInternalDefaults(); }

// The largest partition id that a message key can hold.
constexpr int32_t kMaxPartitionId = 0xfff;
constexpr int64_t kTailFrom = 0x7ffffffffffffffe;
constexpr uint32_t kStreamMode = 0755;
constexpr uint32_t kTableAttrVal4 = 0xffffffff;

std::string Printable(std::string_view bytes) {
  char buffer[128];
  return DumpPrintableString(bytes, buffer, sizeof buffer);
}

bool ValidTimestampType(int32_t type) {
  return type >= NoTimestampType && type <= LogAppendTime && QuorelTimestampType_IsValid(type);
}

// Splits a topic full name strictly; logs a bad one.
Result<TopicFullName> SplitFullName(std::string_view full) {
  Result<TopicFullName> split = CheckFullPathIsValid(full);
  if (!split.ok()) VORN_ERROR(StreamsClient, "Invalid topicFullName %s", Printable(full));
  return split;
}

// The first failure of the descriptor's checks, logged with its own line.
bool IsValidStreamDesc(const QuorelStreamDescriptor* descriptor) {
  if (descriptor == nullptr) {
    VORN_ERROR(StreamsClient, "IsValidStreamDesc: Stream descriptor cannot be null");
    return false;
  }
  const QuorelTableAttr& attr = descriptor->quorelattr();
  const int32_t limit = D().maxfeedspertopic();
  if (attr.has_defaultpartitions()) {
    if (attr.defaultpartitions() < 1) {
      VORN_ERROR(StreamsClient,
                 "IsValidStreamDesc: Number of default partitions cannot be less than 1");
      return false;
    }
    if (attr.defaultpartitions() > limit) {
      VORN_ERROR(StreamsClient, "IsValidStreamDesc: Number of default partitions cannot exceed %d",
                 limit);
      return false;
    }
  }
  if (descriptor->has_ttl() && descriptor->ttl() < 0) {
    VORN_ERROR(StreamsClient, "IsValidStreamDesc: TTL cannot be negative");
    return false;
  }
  if (attr.has_compactionconfig() && attr.compactionconfig() != CompactionDisable) {
    VORN_ERROR(StreamsClient,
               "IsValidStreamDesc: Log compaction can not be set at the time of stream create");
    return false;
  }
  const long most = INT64_MAX;
  if (attr.mincompactionlag() < 0) {
    VORN_ERROR(StreamsClient, "IsValidStreamDesc: mincompactionlag must be between [0, %ld]", most);
    return false;
  }
  if (attr.throttlefactor() < 0) {
    VORN_ERROR(StreamsClient, "IsValidStreamDesc: throttle factor must be between [0, %ld]", most);
    return false;
  }
  if (attr.deleteretention() < 0) {
    VORN_ERROR(StreamsClient, "IsValidStreamDesc: deleteRetention must be between [0, %ld]", most);
    return false;
  }
  return true;
}

// The message-key prefix of each partition of a new stream: its first tablet ends at the first.
std::vector<std::string> SplitKeys(int32_t n) {
  char pattern[32];
  std::snprintf(pattern, sizeof pattern, "%c%s%s", static_cast<char>(D().keyleadbyte()),
                D().keyprefixfeedid().c_str(), D().keyfmtfeedid().c_str());
  std::vector<std::string> keys;
  keys.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    char key[32];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = std::snprintf(key, sizeof key, pattern, static_cast<unsigned>(i));
#pragma GCC diagnostic pop
    keys.emplace_back(key, static_cast<size_t>(std::min<int>(length, sizeof key - 1)));
  }
  return keys;
}

std::string UserExpression(const std::string& given, const CredentialsMsg& creds) {
  if (!given.empty()) return given;
  char own[32];
  std::snprintf(own, sizeof own, "u:%u", creds.uid());
  return own;
}

void AddAce(ColumnFamilyAttr* attr, DBAccessType type, const std::string& expression) {
  AccessControlExpression& ace = *attr->add_aces();
  ace.set_accesstype(type);
  ace.set_expression(expression);
}

}  // namespace

std::unique_ptr<QuorelAdmin> QuorelAdmin::GetAdmin(const QuorelConfig* config,
                                                   const IdentitySource& identity, Status* err) {
  Status made;
  auto admin = std::make_unique<QuorelAdmin>(config, identity, &made);
  if (err != nullptr) *err = made;
  if (!made.ok()) {
    admin->CloseClient();
    return nullptr;
  }
  return admin;
}

QuorelAdmin::~QuorelAdmin() { CloseClient(); }

std::string QuorelAdmin::MergeAces(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  if (a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0) return a;
  if (a == "p" || b == "p") return "p";
  return a + " " + b + " |";
}

void QuorelAdmin::AddCfAces(const std::string& family, ColumnFamilyAttr* attr,
                            const QuorelStreamDescriptor& descriptor, const CredentialsMsg& creds) {
  const std::string p = UserExpression(descriptor.produceperms(), creds);
  const std::string c = UserExpression(descriptor.consumeperms(), creds);
  const std::string t = UserExpression(descriptor.topicperms(), creds);
  const std::string f = UserExpression(descriptor.fullaccessperms(), creds);
  const std::string a = UserExpression(descriptor.adminperms(), creds);
  const std::string all = MergeAces(p, MergeAces(c, MergeAces(t, MergeAces(f, a))));
  std::string read, write, traverse;
  if (family == D().cfmessages()) {
    read = MergeAces(c, f);
    write = MergeAces(p, f);
    traverse = p;
  } else if (family == D().cftopicmeta()) {
    read = all;
    write = MergeAces(t, f);
    traverse = t;
  } else if (family == D().cfcursors()) {
    read = all;
    write = MergeAces(c, f);
    traverse = c;
  } else {
    read = all;
    write = MergeAces(c, f);
    traverse = f;
  }
  VORN_DEBUG(StreamsClient, "AddCfAces: cfname = %s, readperms = %s", family, read);
  VORN_DEBUG(StreamsClient, "AddCfAces: cfname = %s, writeperms = %s", family, write);
  VORN_DEBUG(StreamsClient, "AddCfAces: cfname = %s, traverseperms = %s", family, traverse);
  VORN_DEBUG(StreamsClient, "AddCfAces: cfname = %s, compressionperms = %s", family, a);
  attr->mutable_aces()->Reserve(attr->aces_size() + 6);
  AddAce(attr, FamilySetCompressions, a);
  AddAce(attr, FamilyPinCFInMemory, a);
  AddAce(attr, FamilyWriteData, write);
  AddAce(attr, FamilyReadData, read);
  AddAce(attr, FamilyEncryptData, write);
  AddAce(attr, FamilyTraverseData, traverse);
}

Status QuorelAdmin::CreateStream(std::string_view path, const QuorelStreamDescriptor* descriptor,
                                 const Identity* user) {
  if (user != nullptr && *user) {
    VORN_DEBUG(StreamsClient, "CreateStream: creating stream %s as user %s", path,
               (*user)->user_name);
  }
  ScopedIdentity as(user != nullptr ? *user : identity());
  const Status result = CreateStreamAs(path, descriptor);
  if (!result.ok() && result != EEXIST) {
    VORN_ERROR(StreamsClient, "CreateStream: Could not create stream %s due to error %d", path,
               result.code());
  }
  return result;
}

Status QuorelAdmin::CreateStreamAs(std::string_view path,
                                   const QuorelStreamDescriptor* descriptor) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    VORN_ERROR(StreamsClient, "CreateStream: Invalid stream path");
    return Status(EINVAL);
  }
  if (path.find(':', slash) != std::string_view::npos) {
    VORN_ERROR(StreamsClient, "CreateStream: Stream name cannot contain \":\" character");
    return Status(EINVAL);
  }
  if (!IsValidStreamDesc(descriptor)) {
    VORN_ERROR(StreamsClient, "CreateStream: Stream descriptor is invalid");
    return Status(EINVAL);
  }
  Result<ClientHandle> cluster = LookupOrAddCluster(path);
  if (!cluster.ok()) {
    VORN_ERROR(StreamsClient, "CreateStream: Could not find vorclient for cluster");
    return Status(EINVAL);
  }
  VorClient& client = **cluster;
  const std::string_view table_path = path.substr(GetIndexOfStreamPath(path));
  PathWalker& walker = client.Attached<PathWalker>();
  if (walker.LookupFid(table_path).ok()) return Status(EEXIST);
  const WalkResult parent = walker.LookupParent(table_path);
  if (!parent.ok()) {
    VORN_ERROR(StreamsClient, "CreateStream: Unable to lookup fid for parent path");
    return parent.status;
  }
  const std::string_view name = table_path.substr(table_path.rfind('/') + 1);

  const QuorelTableAttr& qattr = descriptor->quorelattr();
  TableAttr attr;
  *attr.mutable_quorelattr() = qattr;
  attr.set_isjson(true);
  attr.set_isstream(true);
  attr.set_val4(kTableAttrVal4);
  if (descriptor->has_descflag4()) attr.set_clientcompression(descriptor->descflag4());
  const std::vector<std::string> keys =
      SplitKeys(qattr.has_defaultpartitions() ? qattr.defaultpartitions() : 1);

  CredentialsMsg creds;
  SetattrMsg sattr;
  sattr.set_mode(kStreamMode);
  VORN_TRY(client.credentials().AddCredentials(&creds, {.owner = &sattr}));

  TableClient& tables = client.Attached<TableClient>();
  const Result<Fid> made = TableCreator(tables).CreatePreSplitOrphanTable(
      {.name = name, .parent = parent.fid, .attr = &attr, .flag = -1}, sattr, keys);
  if (!made.ok()) {
    VORN_ERROR(StreamsClient, "CreateStream: Failed to create table");
    return made.status();
  }
  const Fid stream = *made;

  struct Family {
    const std::string& name;
    const char* failed;
  };
  const Family families[] = {
      {D().cfmessages(), "CreateStream: Failed to create the messages column family"},
      {D().cftopicmeta(), "CreateStream: Failed to create the topicmeta column family"},
      {D().cfcursors(), "CreateStream: Failed to create the cursors column family"},
      {D().cffeedassigns(), "CreateStream: Failed to create feedassigns column family"},
  };
  for (const Family& family : families) {
    ColumnFamilyAttr fattr;
    SchemaFamily& schema = *fattr.mutable_schfamily();
    if (&family == &families[0]) {
      if (descriptor->has_compressionalgo()) schema.set_compression(descriptor->compressionalgo());
      if (descriptor->has_ttl()) schema.set_ttl(descriptor->ttl() * 1000);
    } else {
      // A metadata family is found by its own name as its path.
      fattr.set_jsonpath(family.name);
      schema.set_compression(FCT_OFF);
    }
    AddCfAces(family.name, &fattr, *descriptor, creds);
    if (const Status created =
            apiCommonCreateColumnFamily(client, stream, family.name.c_str(), fattr, nullptr);
        !created.ok()) {
      VORN_ERROR(StreamsClient, "%s", family.failed);
      return created;
    }
  }

  const std::string admin = UserExpression(descriptor->adminperms(), creds);
  VORN_DEBUG(StreamsClient, "AddTableAces: adminperms = %s", admin);
  TableAces aces;
  for (int type = ForcePack; type <= Index; ++type) {
    AccessControlExpression& ace = *aces.add_aces();
    ace.set_accesstype(static_cast<DBAccessType>(type));
    ace.set_expression(admin);
  }
  uint64_t version = 0;
  if (const Status set = tables.attrs().ModifyTableAttr(stream, {.aces = &aces}, &version);
      !set.ok()) {
    VORN_ERROR(StreamsClient, "CreateStream: failed to set table aces");
    return set;
  }
  if (const Status linked = TableCreator(tables).DirConnectTable(parent.fid, name, stream);
      !linked.ok()) {
    VORN_ERROR(StreamsClient, "CreateStream: Failed to do a DirConnect");
    return linked;
  }
  VORN_DEBUG(StreamsClient, "CreateStream: Successfully created stream %s", path);
  return Status::Ok();
}

Status QuorelAdmin::CreateTopic(std::string_view full_name, int32_t partitions,
                                int32_t timestamp_type) {
  if (partitions <= 0) {
    VORN_ERROR(StreamsClient, "numFeeds must be >= 1");
    return Status(EINVAL);
  }
  VORN_ASSIGN(const TopicFullName split, SplitFullName(full_name));
  return CreateTopicInternal(*this, split.stream(full_name), split.topic(full_name), partitions,
                             timestamp_type, false, nullptr);
}

Status QuorelAdmin::CreateTopic(std::string_view full_name, int32_t timestamp_type) {
  VORN_ASSIGN(const TopicFullName split, SplitFullName(full_name));
  return CreateTopicInternal(*this, split.stream(full_name), split.topic(full_name), 0,
                             timestamp_type, false, nullptr);
}

// The common start of a topic operation: the split, the stream opened uncached as the handle's
// identity, and `body` on its rows with the topic's metadata key.
namespace {
using TopicBody = std::function<Status(TopicMetaRows& rows, const StreamDefaults& defaults,
                                       const std::string& topic, const std::string& key)>;

Status OnTopic(QuorelClient& client, std::string_view full_name, const TopicBody& body) {
  VORN_ASSIGN(const TopicFullName split, SplitFullName(full_name));
  const std::string_view stream = split.stream(full_name);
  const std::string topic(split.topic(full_name));
  bool opened = false;
  const Status result = GetStreamInodeAndDefaults(
      client, stream, false, [&](TopicMetaRows& rows, const StreamDefaults& defaults) {
        opened = true;
        return body(rows, defaults, topic, QuorelKeyFormat::EncodeTopicMetaKey(topic, false));
      });
  if (!opened) {
    VORN_ERROR(StreamsClient, "GetStreamInode for stream %s failed with err %s (%lld)",
               std::string(stream), ErrorText(result), static_cast<long long>(result.code()));
  }
  return result;
}

Status ReadTopic(TopicMetaRows& rows, const std::string& topic, const std::string& key,
                 QuorelTopicMetaEntry* entry) {
  const Status read = rows.LookupTopicMetaEntry(key, topic, false, entry);
  if (!read.ok()) {
    VORN_ERROR(StreamsClient, "Lookup TopicMetaEntry for topic %s failed with err %s (%lld)", topic,
               ErrorText(read), static_cast<long long>(read.code()));
  }
  return read;
}

// The change of a live topic's row, given its name and the stored entry.
using LiveChange = std::function<Result<bool>(
    const std::string& topic, const QuorelTopicMetaEntry& stored, QuorelTopicMetaEntry& next)>;

// A change of the topic's row through the shared loop, which ends a deleted topic with ENOENT
// and `deleted` logged; a missing row is the failed lookup.
Status ChangeLiveTopic(QuorelClient& client, std::string_view full_name, const char* deleted,
                       const LiveChange& change) {
  return OnTopic(
      client, full_name,
      [&](TopicMetaRows& rows, const StreamDefaults& defaults, const std::string& topic,
          const std::string& key) {
        return rows.ChangeTopicRow(
            key, defaults.topic_meta_family,
            [&](const QuorelTopicMetaEntry* stored, QuorelTopicMetaEntry& next) -> Result<bool> {
              if (stored == nullptr || stored->isdeleted()) {
                const Status missing(ENOENT);
                if (stored == nullptr) {
                  VORN_ERROR(StreamsClient,
                             "Lookup TopicMetaEntry for topic %s failed with err %s (%lld)", topic,
                             ErrorText(missing), static_cast<long long>(missing.code()));
                } else {
                  VORN_ERROR(StreamsClient, deleted, topic);
                }
                return missing;
              }
              return change(topic, *stored, next);
            });
      });
}
}  // namespace

Status QuorelAdmin::EditTopic(std::string_view full_name, bool /*act_as_user*/, int32_t partitions,
                              int32_t timestamp_type) {
  // Every read acts as the handle's identity, whatever the caller asks: the row may only be
  // changed by someone who may see it.
  if (!ValidTimestampType(timestamp_type)) {
    VORN_ERROR(StreamsClient, "Invalid timestamp type %d for topic %s", timestamp_type,
               Printable(full_name));
    return Status(EINVAL);
  }
  return ChangeLiveTopic(
      *this, full_name, "Cannot edit topic %s since it is deleted",
      [&](const std::string& topic, const QuorelTopicMetaEntry& stored,
          QuorelTopicMetaEntry& next) -> Result<bool> {
        const bool new_type =
            timestamp_type != NoTimestampType && timestamp_type != stored.timestamptype();
        if (partitions != 0) {
          const int32_t limit = D().maxfeedspertopic();
          const int32_t have = stored.feedids_size();
          if (partitions > limit) {
            VORN_ERROR(StreamsClient, "Topic %s cannot have more than %d partitions", topic, limit);
            return Status(EINVAL);
          }
          if (partitions < have) {
            VORN_ERROR(StreamsClient, "Topic %s has %d partitions, cannot reduce to %d partitions",
                       topic, have, partitions);
            return Status(EINVAL);
          }
          // The same count: only a changed timestamp type is worth a write.
          if (partitions == have && !new_type) return false;
          int32_t most = 0;
          for (const int32_t id : stored.feedids()) most = std::max(most, id);
          // Ids past the key's three digits cannot be stored.
          if (partitions > have && most + (partitions - have) > kMaxPartitionId) {
            VORN_ERROR(StreamsClient, "Topic %s cannot have more than %d partitions", topic, limit);
            return Status(EINVAL);
          }
          for (int32_t id = most + 1; next.feedids_size() < partitions; ++id) next.add_feedids(id);
        }
        if (timestamp_type != NoTimestampType) {
          next.set_timestamptype(static_cast<QuorelTimestampType>(timestamp_type));
        }
        return true;
      });
}

Status QuorelAdmin::DeleteTopic(std::string_view full_name) {
  return ChangeLiveTopic(*this, full_name, "Topic %s already marked for delete",
                         [](const std::string&, const QuorelTopicMetaEntry&,
                            QuorelTopicMetaEntry& next) -> Result<bool> {
                           next.set_isdeleted(true);
                           return true;
                         });
}

Status QuorelAdmin::CompactTopic(std::string_view full_name) {
  return OnTopic(
      *this, full_name,
      [&](TopicMetaRows& rows, const StreamDefaults& defaults, const std::string& topic,
          const std::string& key) {
        const std::string stream(rows.stream().name());
        if (!defaults.compaction_enabled) {
          VORN_ERROR(StreamsClient, "Compaction for stream %s is not enabled. Topic %s ", stream,
                     topic);
          return Status(EINVAL);
        }
        QuorelTopicMetaEntry entry;
        VORN_TRY(ReadTopic(rows, topic, key, &entry));
        if (entry.isdeleted()) {
          VORN_ERROR(StreamsClient, "Cannot compact topic %s since it is deleted", topic);
          return Status(ENOENT);
        }
        const Status sent =
            rows.stream().client().Attached<TableClient>().bulk().AddLogCompactionEvent(
                rows.stream().fid(), CompactionEnable, topic, entry.topicuniq());
        if (!sent.ok()) {
          VORN_ERROR(StreamsClient, "Cannot compact topic %s, error %d", topic, sent.code());
        }
        return sent;
      });
}

Status QuorelAdmin::GetTopicMetaEntry(std::string_view full_name, QuorelTopicMetaEntry* out) {
  return OnTopic(*this, full_name,
                 [&](TopicMetaRows& rows, const StreamDefaults&, const std::string& topic,
                     const std::string& key) {
                   VORN_TRY(ReadTopic(rows, topic, key, out));
                   return rows.LookupLcStats(
                       QuorelKeyFormat::EncodeTopicLcKey(topic, out->topicuniq()), out);
                 });
}

Status QuorelAdmin::StatTopicFeed(std::string_view full_name, int32_t partition, bool tail_only,
                                  TopicFeedStatInfo* out) {
  if (partition < 0 || partition > kMaxPartitionId) {
    VORN_ERROR(StreamsClient, "QuorelTopicFeedStat for topic %s, invalid partitionId = %d",
               Printable(full_name), partition);
    return Status(EINVAL);
  }
  return OnTopic(
      *this, full_name,
      [&](TopicMetaRows& rows, const StreamDefaults&, const std::string& topic,
          const std::string& key) {
        QuorelTopicMetaEntry entry;
        VORN_TRY(ReadTopic(rows, topic, key, &entry));
        if (entry.isdeleted()) {
          VORN_ERROR(StreamsClient, "QuorelTopicFeedStat for topic %s, topic is deleted", topic);
          return Status(ENOENT);
        }
        VORN_ASSIGN(const std::string start,
                    QuorelKeyFormat::EncodeMsgKey(topic, partition, entry.topicuniq(),
                                                  tail_only ? kTailFrom : 0, false));
        VORN_ASSIGN(const std::string end,
                    QuorelKeyFormat::EncodeMsgKey(topic, partition, entry.topicuniq()));
        const Status stat =
            QuorelTopicFeedStat(rows.stream().client(), rows.stream().table(), start, end, out);
        if (!stat.ok()) {
          VORN_ERROR(StreamsClient,
                     "QuorelTopicFeedStat for topic %s failed, err = %s (%lld), partitionId = %d",
                     topic, ErrorText(stat), static_cast<long long>(stat.code()), partition);
          return stat;
        }
        out->set_feedid(static_cast<uint32_t>(partition));
        return Status::Ok();
      });
}

Status QuorelAdmin::StatFeedsOnTablet(std::string_view stream_path, const Fid& tablet,
                                      TopicFeedStatResponse* out) {
  if (stream_path.empty() || stream_path[0] != '/') {
    VORN_ERROR(StreamsClient, "Invalid streamName %s", Printable(stream_path));
    return Status(EINVAL);
  }
  bool opened = false;
  const Status result = GetStreamInodeAndDefaults(
      *this, stream_path, false, [&](TopicMetaRows& rows, const StreamDefaults&) {
        opened = true;
        return QuorelStatFeedsOnTablet(rows.stream().client(), rows.stream().table(), tablet, out);
      });
  if (!opened) {
    VORN_ERROR(StreamsClient, "GetStreamInode for stream %s failed with err %s (%lld)",
               std::string(stream_path), ErrorText(result), static_cast<long long>(result.code()));
  }
  return result;
}

}  // namespace vorn::fs
