/*
 * Admits a consumer to its group through the meta server, keeps the group heartbeat aimed at that
 * server, and lists a stream's groups. Join sends its request unlocked, then takes the consumer's
 * lock to store the member id and call-back and to have InitJoinerHBWorkItem make the heartbeat. A
 * group heartbeat that keeps failing calls InitJoinerHBWorkItem again for a fresh lookup. The
 * listing is independent of joining: it scans assignment keys, fetches the row behind each match
 * and lets ReadAssignments turn it into consumers with their partitions.
 */
#include "streams/consumer/group_join.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "base/error_text.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "client/vor_client.h"
#include "proto/dbfilters.pb.h"
#include "proto/quorelserver.pb.h"
#include "security/identity.h"
#include "streams/consumer/heartbeats.h"
#include "streams/consumer/listener.h"
#include "streams/consumer/result_set.h"
#include "streams/core/meta_server.h"
#include "streams/core/quorel_defaults.h"
#include "streams/core/quorel_key_format.h"
#include "table/json/json_ops.h"
#include "table/json/json_record.h"
#include "table/scan/scanner.h"

namespace vorn::fs {
namespace {

constexpr uint32_t kRowFilterTypeId = 0x469dbd04;
constexpr uint32_t kRegexComparatorTypeId = 0xe2d7ba40;
// The error of an assignment row that could not be read.
constexpr int32_t kUnreadableRow = 5;

// Eight hex digits with leading zeros, plus the terminator: 0x469dbd04 becomes "469dbd04".
std::string TypeId(uint32_t id) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", id);
  return text;
}

const QuorelInternalDefaults& D() { return quorelInternalDefaults(); }

// The consumers and their partitions of one assignment row's family, into `info`; false when the
// row holds no readable assignment.
bool ReadAssignments(JsonRecord& record, Arena& arena, AssignInfo& info) {
  const JsonValue* family = record.getValue(D().cffeedassigns());
  if (family == nullptr || family->GetType() != DocType::kMap) return false;
  JsonRecord* assigns = JsonRecord::New(arena);
  assigns->document = family->GetDocument();
  int32_t count = 0;
  if (!assigns->getInt(D().fassignfeeds(), count).ok()) return false;
  // A count no partition id can reach is a damaged row, not a reason to read 2^31 fields.
  if (count < 0 || count > QuorelKeyFormat::kMaxPartitionId) return false;
  for (int32_t id = 0; id < count; ++id) {
    char field[32];
    // The id follows the prefix in at least three hex digits: partition 10 ends in 00a, partition
    // 4096 in 1000.
    std::snprintf(field, sizeof field, "%s%03x", D().keyprefixfeedid().c_str(),
                  static_cast<unsigned>(id));
    const Result<std::string_view> owner = assigns->getString(field);
    if (!owner.ok()) continue;  // A partition without a string owner is left out.
    std::string client;
    // An owner without a usable ':' counts whole as the client id. Partitions are gathered by
    // client: owners a:X, b:Y and c:X of partitions 0 to 2 give X {0, 2} and Y {1}.
    if (ExtractClientIdFromListener(*owner, &client) != 0) client = std::string(*owner);
    const auto known = std::find(info.consumers.begin(), info.consumers.end(), client);
    if (known != info.consumers.end()) {
      // consumers and assignments run in parallel, so a client's index in one finds its partitions
      // in the other.
      info.assignments[known - info.consumers.begin()].push_back(id);
    } else {
      info.consumers.push_back(std::move(client));
      info.AddListenerAssignment({id});
    }
  }
  return true;
}

// A group heartbeat goes to its binding directly, past the request loop that would learn of a new
// master, so the cached master of the meta tablet's container would be found again and again: the
// container's place is dropped, and the next lookup asks the CLDB.
void ForgetMetaServerPlace(QuorelClient& client, std::string_view stream) {
  const Result<Fid> tablet = GetMetaServerTablet(client, stream);
  if (!tablet.ok()) return;  // The lookup that follows meets the same failure and reports it.
  (void)client.WithStream(stream, true, [&](QuorelStreamInfo& info) {
    info.client().cid_cache().RemoveEntryForCid(tablet->cid);
    return Status::Ok();
  });
}

}  // namespace

JoinGroupResponse GroupJoin::Join(const JoinGroupDesc& groupDesc,
                                  std::shared_ptr<QuorelJoinCallback> joinCallback) {
  JoinGroupRequest request;
  *request.mutable_joindesc() = groupDesc;
  if (!groupDesc.has_groupid()) {
    const std::string& group = listener_.groupId();
    request.mutable_joindesc()->set_groupid(group.data(), group.size());
  }
  JoinGroupResponse reply;
  // Sent before the lock is taken, so the exchange with the server does not hold up the consumer's
  // other threads.
  QuorelJoinGroupRequest(listener_.streams(), request, &reply);
  if (reply.joinstatus() != STATUS_OK) return reply;
  MutexLock lock(listener_.lock_);
  listener_.setListenerId(reply.memberid());
  listener_.joinCallback_ = std::move(joinCallback);
  // A later join keeps the heartbeat there is. If the first cannot be made, the join is reported
  // as unavailable, since nothing would then heartbeat the group.
  if (listener_.joinerHeartbeat_ == nullptr && InitJoinerHBWorkItem(lock) != 0) {
    reply.set_joinstatus(STREAM_UNAVAILABLE);
  }
  return reply;
}

// Looks the server up unlocked and applies the result with the lock held again. The heartbeat
// pointer is read only after relocking, so when two calls overlap the second finds the item
// already made and at most repoints it.
int GroupJoin::InitJoinerHBWorkItem(MutexLock& lock, Lookup lookup) {
  const std::string stream = listener_.config().consumerdefaultstream.value_or("");
  QuorelClient& client = listener_.streams();
  lock.unlock();
  if (lookup == Lookup::kAskAgain) ForgetMetaServerPlace(client, stream);
  Result<RpcBinding*> binding = FindMetaServerBinding(client, stream);
  VorClient* core = nullptr;
  // A failed binding lookup passes its own error on; the client is fetched only once there is a
  // binding to go with it.
  const Status opened = !binding.ok()
                            ? binding.status()
                            : client.WithStream(stream, true, [&](QuorelStreamInfo& info) {
                                core = &info.client();
                                return Status::Ok();
                              });
  lock.lock();
  if (!opened.ok()) return opened.code();
  std::shared_ptr<JoinerHBWorkItem>& heartbeat = listener_.joinerHeartbeat_;
  if (heartbeat == nullptr) {
    heartbeat = std::make_shared<JoinerHBWorkItem>(listener_, *binding, *core);
  } else if (heartbeat->binding() != *binding || &heartbeat->client() != core) {
    VORN_INFO(StreamsListener, "InitJoinerHBWorkItem: reinit of binding and vorclient");
    // Repointing keeps the item, and with it the failure count and a heartbeat still queued.
    heartbeat->Repoint(*binding, *core);
  }
  return 0;
}

int GroupJoin::GetConsumerGroupListFromStream(std::optional<std::string_view> stream,
                                              std::optional<std::string_view> group,
                                              int32_t timeoutMs, uint32_t* groupCount,
                                              std::vector<std::unique_ptr<AssignInfo>>* infos) {
  const int64_t start = Clock::NowMs();
  *groupCount = 0;
  infos->clear();
  const std::optional<std::string>& fallback = listener_.config().consumerdefaultstream;
  std::string name;
  // A leading '/' marks a full path. Other names become topics of the default stream: with default
  // /s, orders becomes /s:orders.
  if (stream.has_value() && !stream->empty() && stream->front() == '/') {
    name = std::string(*stream);
  } else if (stream.has_value()) {
    if (!fallback.has_value() || fallback->empty()) {
      VORN_ERROR(StreamsListener, "GetCursorListFromStream failed: Input %s is not a Vorn stream",
                 *stream);
      return EINVAL;
    }
    name = *fallback + ":" + std::string(*stream);
  } else if (fallback.has_value() && !fallback->empty()) {
    name = *fallback;
  } else {
    VORN_ERROR(StreamsListener, "GetCursorListFromStream failed: stream name cannot be NULL");
    return EINVAL;
  }

  QuorelClient& client = listener_.streams();
  const ScopedIdentity as(client.identity());
  Result<StreamRef> opened = listener_.OpenStreamToList(name);
  if (!opened.ok()) return opened.code();
  StreamRef info = std::move(*opened);
  ScanOptions options;
  QuorelKeyFormat::EncodeTopicAssignBoundaries(&options.start_key, &options.stop_key);
  auto scanner = std::make_shared<Scanner>();
  if (const Status made = scanner->Init(info->table(), std::move(options)); !made.ok()) {
    VORN_ERROR(StreamsListener,
               "Cannot initialize scanner (err %d), cannot process get consumergr list for stream "
               "%s",
               made.code(), name);
    client.CloseStream(std::move(info), made);
    return made.code();
  }
  std::set<std::string> groups;
  int result = 0;
  // The clock is read only between rows, so a slow read can overrun the limit. Running out of time
  // leaves result at 0, just as reaching the end of the scan does.
  while (Clock::NowMs() - start < timeoutMs) {
    ScannedRow row;
    int returned = 0;
    result = scanner->Next(1, &row, &returned, nullptr);
    if (result != 0) {
      VORN_ERROR(StreamsListener, "Scanner failed to get a row with error %d", result);
      break;
    }
    if (returned == 0) break;
    std::string_view topic;
    std::string_view uniq;
    std::string row_group;
    const std::string key(row.key());
    if (!QuorelKeyFormat::DecodeTopicAssignKey(key, &topic, &uniq, &row_group)) continue;
    if (group.has_value() && row_group != *group) continue;
    auto assign = std::make_unique<AssignInfo>(name, topic, row_group, 0);
    // A group has one row per topic, so a group on two topics gives two infos but counts once.
    groups.insert(row_group);
    // Each row has its own arena, freed at the end of the pass; the client ids are copied out as
    // strings.
    Arena arena;
    const std::string_view ids[] = {key};
    const std::string_view fields[] = {D().cffeedassigns()};
    JsonRecord* record = nullptr;
    int* statuses = nullptr;
    const int call = jsonGet(info->inode(), arena, ids, fields, &statuses, &record, false);
    // Without a status array the whole call failed, and EIO stands in if it gave no code. With
    // one, its first entry belongs to the only key asked for.
    if (statuses == nullptr) {
      const Status failed(call != 0 ? call : EIO);
      VORN_ERROR(StreamsListener, "GET operation on stream %s failed with err %s (%lld)", name,
                 ErrorText(failed), static_cast<long long>(failed.code()));
      assign->error = kUnreadableRow;
    } else if (statuses[0] != 0) {
      const Status failed(statuses[0]);
      VORN_ERROR(StreamsListener, "GET operation for topic %s failed with err %s (%lld)", topic,
                 ErrorText(failed), static_cast<long long>(failed.code()));
      assign->error = kUnreadableRow;
    } else if (record == nullptr || !ReadAssignments(*record, arena, *assign)) {
      VORN_DEBUG(StreamsListener, "GET assign info for key %s returned empty rec", topic);
      assign->error = kUnreadableRow;
    }
    infos->push_back(std::move(assign));
  }
  *groupCount = static_cast<uint32_t>(groups.size());
  (void)scanner->Close();
  client.CloseStream(std::move(info), result);
  return result;
}

// Splitting at the last ':' turns host:1:app into app. A trailing ':' gives an empty id and still
// succeeds, while :app fails and clears clientId.
int ExtractClientIdFromListener(std::string_view memberId, std::string* clientId) {
  const size_t colon = memberId.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    clientId->clear();
    return -1;
  }
  *clientId = std::string(memberId.substr(colon + 1));
  return 0;
}

// Builds the filter from the inside out, serializing the pattern into the comparator and the row
// filter around it into the message. The type ids name the serialized parts. compareOp is cast
// unchecked, so the caller must pass a valid value.
void PopulateFilterMsgWithRegex(std::string_view pattern, int compareOp, FilterMsg* filter) {
  RegexStringComparatorProto regex;
  regex.set_pattern(pattern.data(), pattern.size());
  regex.set_option3(true);
  RowFilterProto row;
  FilterComparatorProto& compare = *row.mutable_filtercomparator();
  compare.set_compareop(static_cast<CompareOpProto>(compareOp));
  compare.mutable_comparator()->set_name(TypeId(kRegexComparatorTypeId));
  compare.mutable_comparator()->set_serializedcomparator(regex.SerializeAsString());
  filter->set_id(TypeId(kRowFilterTypeId));
  filter->set_serializedstate(row.SerializeAsString());
}

}  // namespace vorn::fs
