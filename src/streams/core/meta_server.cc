/*
 * Finds the tablet that serves a stream's group and subscription traffic, and passes such requests
 * to it. Each function works inside a WithStream callback, which supplies the client core and
 * table that go with kMetaKey. The callback's status comes back through WithStream as the
 * function's result, except for a join, which reports its outcome in the reply.
 */
#include "streams/core/meta_server.h"

#include <memory>

#include "base/trace.h"
#include "client/vor_client.h"
#include "proto/quorelserver.pb.h"
#include "streams/core/quorel_client.h"
#include "streams/core/stream_requests.h"
#include "table/core/table_client.h"
#include "table/core/tablet_locator.h"

namespace vorn::fs {
namespace {

// The meta server's key.
constexpr std::string_view kMetaKey = "";

Result<std::shared_ptr<const TabletEntry>> MetaTablet(QuorelStreamInfo& stream) {
  return stream.client().Attached<TableClient>().locator().GetTabletEntry(stream.table(), kMetaKey);
}

// Meant for a failed result: codes not listed, ESTALE among them, become RPC_FAILURE, and so would
// success.
JoinStatusCode JoinStatusOf(Status result) {
  switch (result.code()) {
    case EACCES:
      return STREAM_AUTHORIZATION_FAILED;
    case EINVAL:
      return ARGUMENTS_INVALID;
    case ENOSYS:
      return FUNCTION_UNAVAILABLE;
    default:
      return RPC_FAILURE;
  }
}

}  // namespace

Result<RpcBinding*> FindMetaServerBinding(QuorelClient& client, std::string_view stream) {
  Fid tablet;
  VorClient* core = nullptr;  // Client cores last for the process.
  VORN_TRY(client.WithStream(stream, true, [&](QuorelStreamInfo& info) {
    Result<std::shared_ptr<const TabletEntry>> entry = MetaTablet(info);
    if (!entry.ok()) {
      VORN_ERROR(StreamsClient, "GetTabletEntry in FindMetaServerId failed with error %d",
                 entry.code());
      return entry.status();
    }
    // The fid and the core are copied out because `info` belongs to the callback, while the master
    // lookup runs after it.
    tablet = (*entry)->fid;
    core = &info.client();
    return Status::Ok();
  }));
  // The lookup below is made outside WithStream, so the client's identity is put in force for it
  // here.
  ScopedIdentity as(client.identity());
  return GetMasterServerId(*core, tablet);
}

Result<Fid> GetMetaServerTablet(QuorelClient& client, std::string_view stream) {
  Fid tablet;
  VORN_TRY(client.WithStream(stream, true, [&](QuorelStreamInfo& info) {
    Result<std::shared_ptr<const TabletEntry>> entry = MetaTablet(info);
    if (!entry.ok()) {
      VORN_ERROR(StreamsClient, "GetTabletEntry failed with error %d", entry.code());
      return entry.status();
    }
    tablet = (*entry)->fid;
    return Status::Ok();
  }));
  return tablet;
}

Status QuorelSubscriptionRequest(QuorelClient& client, std::string_view stream,
                                 SubscriptionRequest& request, SubscriptionResponse* reply) {
  return client.WithStream(stream, true, [&](QuorelStreamInfo& info) {
    return QuorelSubscription(info.client(), info.table(), kMetaKey, request, reply);
  });
}

Status QuorelSubscriptionAck(QuorelClient& client, std::string_view stream,
                             SubscriptionUpdateAck& ack) {
  return client.WithStream(stream, true, [&](QuorelStreamInfo& info) {
    // Picks the overload that takes a client core, table and key, so this is not a recursion.
    return QuorelSubscriptionAck(info.client(), info.table(), kMetaKey, ack);
  });
}

void QuorelJoinGroupRequest(QuorelClient& client, JoinGroupRequest& request,
                            JoinGroupResponse* reply) {
  const std::optional<std::string>& stream = client.config().consumerdefaultstream;
  // Set inside the callback, it separates a stream that did not open from a join that failed:
  // EINVAL gives STREAM_UNAVAILABLE in the first case, ARGUMENTS_INVALID in the second. Without a
  // configured stream it stays false too.
  bool opened = false;
  const Status result =
      stream.has_value() ? client.WithStream(*stream, true,
                                             [&](QuorelStreamInfo& info) {
                                               opened = true;
                                               return QuorelJoinGroup(info.client(), info.table(),
                                                                      kMetaKey, request, reply);
                                             })
                         : Status(EINVAL);
  if (!opened) {
    VORN_ERROR(StreamsClient, "OpenStreamAndCache failed with error %d", result.code());
    reply->set_joinstatus(STREAM_UNAVAILABLE);
  } else if (!result.ok()) {
    // After a successful join the status is left as QuorelJoinGroup filled it in.
    reply->set_joinstatus(JoinStatusOf(result));
  }
}

}  // namespace vorn::fs
