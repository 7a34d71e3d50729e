/*
 * Sends the stream layer's statistics, consumer group, heartbeat and fetch requests. Those
 * addressed by a key look up its tablet and, on ERANGE or ESTALE, drop the cached entry; the
 * statistics walk can then retry by itself, while the group requests return the error. Heartbeats
 * and fetches go once over a binding that the caller supplies. A fetch also delivers the reply's
 * bytes, straight into the caller's buffers when they are plain and of the expected length,
 * otherwise through one whole buffer that is checked, decrypted if needed and split.
 */
#include "streams/core/stream_requests.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/error_text.h"
#include "base/iov_array.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "client/process_settings.h"
#include "client/vor_client.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "proto/security.pb.h"
#include "security/encryption.h"
#include "table/core/bulk_requests.h"
#include "table/core/row_payload.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/tablet_locator.h"

namespace vorn::fs {
namespace {

constexpr TableOp kTopicFeedStatOp = {.procedure = TopicFeedStatProc,
                                      .is_update = true,
                                      .label = "TopicFeedStatProc",
                                      .program = kStreamProgram};
constexpr TableOp kSubscriptionOp = {.procedure = ListenerSubscriptionProc,
                                     .is_update = true,
                                     .label = "QuorelSubscription",
                                     .program = kStreamProgram};
constexpr TableOp kSubscriptionAckOp = {.procedure = ListenerSubscrUpdateAckProc,
                                        .is_update = true,
                                        .label = "QuorelSubscriptionAck",
                                        .program = kStreamProgram};
constexpr TableOp kJoinGroupOp = {.procedure = QuorelJoinGroupProc,
                                  .is_update = true,
                                  .label = "QuorelJoinGroup",
                                  .program = kStreamProgram};

// A null binding, as the entries with negative results have always answered it.
constexpr int kNoBinding = ENOENT;

uint64_t SchemaVersion(const Table& table) {
  // The copied pointer keeps the schema alive while its version is read; a table without one sends
  // 0.
  const std::shared_ptr<const TableSchema> schema = table.schema();
  return schema != nullptr ? schema->version() : 0;
}

// Byte-wise, a proper prefix first.
bool Before(std::string_view a, std::string_view b) { return a < b; }

struct TimeBounds {
  // The bounds start inverted, so that the first merged range replaces both. They are kept outside
  // the message because an unset field reads as 0 there, and a minimum against 0 would hide later
  // positive times.
  int64_t low = std::numeric_limits<int64_t>::max();
  int64_t high = std::numeric_limits<int64_t>::min();
};

// The first sequence is kept from the earliest answer that has one, the last is overwritten by
// later answers, so merging must follow key order: 10 to 20, then 21 to 30, gives 10 and 30.
void MergeFeedStat(const TopicFeedStatInfo& from, TimeBounds& bounds, TopicFeedStatInfo* into) {
  into->set_statsum1(into->statsum1() + from.statsum1());
  into->set_statsum2(into->statsum2() + from.statsum2());
  if (!into->has_firstseq() && from.has_firstseq()) into->set_firstseq(from.firstseq());
  if (from.has_lastseq()) into->set_lastseq(from.lastseq());
  bounds.low = std::min(bounds.low, from.timerange().mints());
  bounds.high = std::max(bounds.high, from.timerange().maxts());
  into->mutable_timerange()->set_mints(bounds.low);
  into->mutable_timerange()->set_maxts(bounds.high);
}

void SetServers(VorClient& client, const Fid& tablet, TopicFeedStatInfo* info) {
  // The fid is set even when the host lookup fails; the statistics then go out without hosts and
  // the call still succeeds.
  tablet.CopyTo(info->mutable_fid());
  Result<ContainerHosts> hosts = client.cid_cache().GetHostsPortsForCid(tablet.cid, true);
  if (!hosts.ok()) return;
  info->set_master(hosts->master.host);
  info->set_masterport(hosts->master.port);
  for (const HostPort& server : hosts->servers) {
    info->add_servers(server.host);
    info->add_serverports(server.port);
  }
}

// The tablet that holds `key`, logged under the request's name when the lookup fails.
Result<std::shared_ptr<const TabletEntry>> Tablet(VorClient& client, Table& table,
                                                  std::string_view key, const char* who) {
  Result<std::shared_ptr<const TabletEntry>> entry =
      client.Attached<TableClient>().locator().GetTabletEntry(table, key);
  if (!entry.ok()) {
    VORN_ERROR(Client, "GetTabletEntry in %s failed with error %d", who, entry.code());
  }
  return entry;
}

// The common path of the group requests. The tablet field is a pointer into the request itself,
// because its name differs between request types, and it must be filled before the send.
template <typename Request, typename Reply>
Status SendGroupRequest(VorClient& client, Table& table, std::string_view key, const TableOp& op,
                        Request& request, Reply* reply, FidMsg* tablet_field) {
  VORN_ASSIGN(const std::shared_ptr<const TabletEntry> tablet,
              Tablet(client, table, key, op.label));
  tablet->fid.CopyTo(tablet_field);
  const Status result = StreamCall(client, op, tablet->fid, request, reply);
  // Not retried here, but the tablet's entry goes, so that the caller's next request, once the
  // stream is evicted and opened again, finds where the tablet is now.
  TabletLocator& locator = client.Attached<TableClient>().locator();
  if (result == ESTALE) locator.ForgetStaleTablet(table, tablet->fid);
  if (result == ERANGE) {
    locator.InvalidateTabletEntry(table, *tablet);
    VORN_DEBUG(Client, "ERANGE in %s for table %s", op.label, table.name());
  } else if (!result.ok()) {
    // The operation is recognised by its address, so it has to be passed by reference and not
    // copied. A failed acknowledgement is logged as an error, other operations at debug level.
    VORN_TRACE(Client, &op == &kSubscriptionAckOp ? TraceLevel::kError : TraceLevel::kDebug,
               "%s failed for table %s, error = %s, fid %llu.%llu.%llu", op.label, table.name(),
               ErrorText(result), tablet->fid);
  }
  return result;
}

// One send on the caller's binding, whatever its outcome.
RequestOptions OnBinding(RpcBinding* binding, const char* label) {
  // Locate answers with the given binding instead of looking one up, so the callers pass an empty
  // Fid. The binding is captured as a bare pointer and must stay valid until the call ends.
  return {.label = label,
          .program = kStreamProgram,
          .intercept = [](const Attempt&, Outcome&) { return Interception::kFinish; },
          .locate = [binding]() -> Result<ServerBinding> { return ServerBinding{binding}; }};
}

// The bytes that one scan response describes: each row and its family blocks, in 64 bits.
uint64_t ResponseSize(const ScanResponse& response) {
  uint64_t size = 0;
  // A row with a key of 3 bytes and blocks of 10 and 20, then one with a key of 4 and no blocks,
  // make 37.
  for (const ScanRow& row : response.rows()) {
    size += row.keylen();
    for (const FamilyValueIndex& family : row.families()) size += family.cflen();
  }
  return size;
}

Result<uint64_t> FetchPayloadSize(const MessageFetchResponse& reply) {
  uint64_t total = 0;
  for (const ScanResponse& response : reply.responses()) total += ResponseSize(response);
  return total;
}

// Hands the plain payload out to one buffer per response with rows, in order.
void SplitFetchPayload(const MessageFetchResponse& reply, const char* bytes, IovArray* payload) {
  // The copy is led by the reply's sizes alone, so the bytes must cover their sum. A response of
  // size 0 gets no buffer, so buffers do not match responses by index: sizes 37, 0 and 20 give two
  // buffers, read from offsets 0 and 37.
  for (const ScanResponse& response : reply.responses()) {
    const uint64_t size = ResponseSize(response);
    if (size == 0) continue;
    uint8_t* buffer = payload->AddIov(size);
    std::memcpy(buffer, bytes, size);
    bytes += size;
  }
}

// A fetch that answered after at least the slow-call threshold, which is above 0.
void TraceSlowFetch(RpcBinding* binding, const MessageFetchRequest& request, MonoTime started,
                    int64_t threshold) {
  const int64_t ms = std::chrono::duration_cast<Millis>(Clock::Now() - started).count();
  if (ms < threshold) return;
  // Keeps the message below from reading request 0 of an empty list. For a batch, only the first
  // tablet is named.
  if (request.requests_size() == 0) {
    VORN_ERROR(Client, "MessageFetchRPC to  server %s binding %p for unspecified tablettook %ld ms",
               PeerName{binding}, static_cast<void*>(binding), static_cast<long>(ms));
    return;
  }
  VORN_ERROR(Client, "MessageFetchRPC to  server %s binding %p for tablet %u.%u.%u took %ld ms",
             PeerName{binding}, static_cast<void*>(binding),
             Fid::From(request.requests(0).tablet()), static_cast<long>(ms));
}

}  // namespace

// Walks the key range from start towards end, adding up one answer at a time. An empty range
// returns Ok with a cleared result; an error midway leaves the sums so far, which are then
// incomplete.
Status QuorelTopicFeedStat(VorClient& client, Table& table, std::string_view start,
                           std::string_view end, TopicFeedStatInfo* info) {
  info->Clear();
  TabletLocator& locator = client.Attached<TableClient>().locator();
  std::string key(start);
  TimeBounds bounds;
  while (Before(key, end)) {
    VORN_ASSIGN(std::shared_ptr<const TabletEntry> tablet,
                Tablet(client, table, key, "QuorelTopicFeedStat"));
    TopicFeedStatRequest request;
    tablet->fid.CopyTo(request.mutable_tabletfid());
    request.set_schemaversion(SchemaVersion(table));
    request.set_startkey(key);
    request.set_endkey(std::string(end));
    request.set_statflag6(false);
    TopicFeedStatResponse reply;
    const Status result = StreamCall(client, kTopicFeedStatOp, tablet->fid, request, &reply);
    // The key has not moved and nothing of this reply was merged, so the next round looks the same
    // key up afresh and counts nothing twice.
    if (result == ERANGE) {
      VORN_DEBUG(Client, "Table %s, ERANGE in TopicFeedStat. Retrying with new tablet",
                 table.name());
      locator.InvalidateTabletEntry(table, *tablet);
      continue;
    }
    if (result == ESTALE) {
      locator.ForgetStaleTablet(table, tablet->fid);
      VORN_ASSIGN(const std::shared_ptr<const TabletEntry> again,
                  Tablet(client, table, key, "QuorelTopicFeedStat"));
      // Only a different tablet is worth another round. If the fresh lookup names the same one,
      // the error is returned, which keeps the loop from repeating on it.
      if (again->fid != tablet->fid) {
        VORN_DEBUG(Client, "Table %s, ESTALE in TopicFeedStat operation. Retrying with new tablet.",
                   table.name());
        continue;
      }
      VORN_ERROR(Client, "Error in TopicFeedStat for table %s, error: %s(%lld)", table.name(),
                 ErrorText(result), static_cast<long long>(result.code()));
      return result;
    }
    if (!result.ok()) {
      VORN_ERROR(Client, "TopicFeedStatProcRPC failed for table %s, error = %s, fid %llu.%llu.%llu",
                 table.name(), ErrorText(result), tablet->fid);
      return result;
    }
    if (reply.feedstats_size() > 0) MergeFeedStat(reply.feedstats(0), bounds, info);
    // Without a next key the walk is done, and the fid and hosts are those of the tablet that
    // answered last.
    if (!reply.has_nextstartkey()) {
      SetServers(client, tablet->fid, info);
      return Status::Ok();
    }
    key = reply.nextstartkey();
  }
  return Status::Ok();
}

// Asks one given tablet, without a key range. There is no lookup, retry or cache update here, so
// ERANGE and ESTALE go back to the caller like other errors.
Status QuorelStatFeedsOnTablet(VorClient& client, Table& table, const Fid& tablet,
                               TopicFeedStatResponse* out) {
  TopicFeedStatRequest request;
  tablet.CopyTo(request.mutable_tabletfid());
  request.set_schemaversion(SchemaVersion(table));
  request.set_statflag6(false);
  const Status result = StreamCall(client, kTopicFeedStatOp, tablet, request, out);
  if (!result.ok()) {
    VORN_ERROR(Client, "TopicFeedStat failed, error %s(%lld), tablet %llu.%llu.%llu",
               ErrorText(result), static_cast<long long>(result.code()), tablet);
  } else {
    VORN_DEBUG(Client, "TopicFeedStat success, tablet %llu.%llu.%llu", tablet);
  }
  return result;
}

Status QuorelHeartbeat(VorClient& client, RpcBinding* binding, HeartbeatRequest& request,
                       HeartbeatResponse* reply) {
  if (binding == nullptr) return Status(kNoBinding);
  const Status result =
      client.Call(ListenerHeartbeatProc, Fid(), request, reply, OnBinding(binding, "Heartbeat"));
  // Logged at debug level only; acting on a missed heartbeat is left to the caller, who gets the
  // status.
  if (!result.ok()) {
    VORN_DEBUG(Client, "Failed with err %s to send heartbeat to server %s, binding %p",
               ErrorText(result), PeerName{binding}, static_cast<void*>(binding));
  }
  return result;
}

Status QuorelSubscription(VorClient& client, Table& table, std::string_view key,
                          SubscriptionRequest& request, SubscriptionResponse* reply) {
  return SendGroupRequest(client, table, key, kSubscriptionOp, request, reply,
                          request.mutable_tabletfid());
}

Status QuorelSubscriptionAck(VorClient& client, Table& table, std::string_view key,
                             SubscriptionUpdateAck& ack) {
  SubscriptionUpdateAckResponse reply;
  return SendGroupRequest(client, table, key, kSubscriptionAckOp, ack, &reply,
                          ack.mutable_tabletfid());
}

Status QuorelJoinGroup(VorClient& client, Table& table, std::string_view key,
                       JoinGroupRequest& request, JoinGroupResponse* reply) {
  return SendGroupRequest(client, table, key, kJoinGroupOp, request, reply,
                          request.mutable_metatabletfid());
}

Status QuorelMessageFetchRPC(VorClient& client, RpcBinding* binding, MessageFetchRequest& request,
                             MessageFetchResponse* reply, IovArray* payload,
                             std::function<void()> whole) {
  if (binding == nullptr) {
    VORN_ERROR(Client, "MessageFetch failed as null binding passed");
    return Status(kNoBinding);
  }
  std::unique_ptr<char[]> received;
  ReplyPayload placed([reply] { return FetchPayloadSize(*reply); },
                      [reply] { return reply->has_msgfetchkey(); },
                      [&received](size_t size) {
                        received = std::make_unique_for_overwrite<char[]>(size);
                        return received.get();
                      });
  // A plain payload that fits its rows is received in place, one buffer per response with rows;
  // any other goes through `placed`, whole, to be checked, decrypted and split.
  bool in_place = false;
  RequestOptions options = OnBinding(binding, "MessageFetch");
  options.prepare = [&](Attempt& attempt) {
    // Empties what the caller's array still holds, so that it describes this reply alone and stays
    // empty when no payload comes.
    payload->Clear();
    in_place = false;
    // Takes the sizes from the reply, so the reply message must be filled in before a place for
    // the payload is asked for. Inside this lambda, whole is the helper's placer, not the callback
    // parameter of that name.
    attempt.rpc.place_payload = [&, whole = placed.Placer()](
                                    uint32_t length, bool by_rdma) -> std::span<const iovec> {
      const Result<uint64_t> total = FetchPayloadSize(*reply);
      // With responses of 37, 0 and 20 bytes, a plain payload of 57 is received into buffers of 37
      // and 20; one of 73 goes to the whole buffer.
      if (reply->has_msgfetchkey() || by_rdma || length == 0 || !total.ok() || *total != length) {
        return whole(length, by_rdma);
      }
      for (const ScanResponse& response : reply->responses()) {
        if (const uint64_t size = ResponseSize(response); size != 0) payload->AddIov(size);
      }
      in_place = true;
      return payload->iovs();
    };
    // Such a reply is the call's result as it stands: the interception below passes it on.
    if (whole) {
      attempt.rpc.completing = [&](Status status) {
        // Runs from within the call, once the caller's buffers are complete. A payload still to be
        // split or decrypted does not trigger it, so a caller cannot count on it and must also go
        // by the returned status.
        if (status.ok() && in_place && reply->status() == 0) whole();
      };
    }
    return Status::Ok();
  };
  // Replaces the interceptor from OnBinding and keeps its single send. A payload received in place
  // was matched above; for the rest, a failed check becomes the call's result.
  options.intercept = [&](const Attempt&, Outcome& outcome) {
    if (outcome.status().ok() && !in_place) {
      if (const Status fits = placed.Check(); !fits.ok()) outcome.reply = fits;
    }
    return Interception::kFinish;
  };
  // Read once, so that starting the clock and comparing the time go by the same setting even if it
  // changes during the call.
  const int64_t threshold = slowOpsTraceThreshold;
  const MonoTime started = threshold > 0 ? Clock::Now() : MonoTime();
  Status result = client.Call(MessageFetchProc, Fid(), request, reply, options);
  if (result.ok() && threshold > 0) TraceSlowFetch(binding, request, started, threshold);
  // A failed call, a payload received in place and a reply without payload end here. Beyond this,
  // the bytes in the whole buffer still have to be handed out.
  if (!result.ok() || in_place || placed.bytes() == nullptr) return result;
  if (!reply->has_msgfetchkey()) {
    SplitFetchPayload(*reply, placed.bytes(), payload);
    return Status::Ok();
  }
  auto plain = std::make_unique_for_overwrite<char[]>(placed.plain_size());
  const Result<size_t> opened = placed.Decrypt(reply->msgfetchkey().key(), plain.get());
  if (!opened.ok()) {
    VORN_ERROR(Client,
               "QuorelMessageFetchRPC: Decryption failed with error %lld; iovec length %lld, "
               "buffer length %lld, returned length %d for binding %p",
               static_cast<long long>(opened.code()), static_cast<long long>(placed.received()),
               static_cast<long long>(placed.plain_size()), 0, static_cast<void*>(binding));
    return opened.status();
  }
  // The split copies by the reply's sizes and the plain buffer starts uninitialised, so a short
  // decryption would hand out bytes that were never written.
  if (*opened != placed.plain_size()) {
    VORN_ERROR(Client,
               "DBScanRPC: Decryption returned unexpected length; expected %d, received %d for "
               "binding %p",
               static_cast<int>(placed.plain_size()), static_cast<int>(*opened),
               static_cast<void*>(binding));
    return Status(EINVAL);
  }
  SplitFetchPayload(*reply, plain.get(), payload);
  return Status::Ok();
}

Result<RpcBinding*> GetMasterServerId(VorClient& client, const Fid& fid) {
  VORN_ASSIGN(const ServerBinding master,
              client.cid_cache().GetBinding(fid.cid, {.is_update = true}));
  // A failed lookup returns its own error above. EAGAIN means that the master is known but not
  // counted as alive now, so a later try may succeed.
  if (!client.cid_cache().IsServerAlive(master.server)) return Status(EAGAIN);
  return master.binding;
}

}  // namespace vorn::fs
