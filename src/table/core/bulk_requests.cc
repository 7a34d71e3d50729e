/*
 * Sends requests about a whole table or stream: a compaction event, two kinds of bulk-load import,
 * and a lookup of gateway addresses. The first three go through StreamCall and hand its status
 * back to the caller. The gateway lookup first turns a path into a fid with the client's path
 * cache and walker, then uses TableCall directly and flattens the reply into parallel vectors.
 * Nothing is kept here between calls; the one lasting effect on the client's side made in this
 * code is the cache entry that path resolution may add.
 */
#include "table/core/bulk_requests.h"

#include "base/error_text.h"
#include "base/status_codes.h"
#include "base/trace.h"
#include "file/names/cached_paths.h"
#include "file/names/path_walker.h"
#include "proto/common.pb.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "table/core/table_client.h"
#include "table/core/table_ops.h"

namespace vorn::fs {
namespace {

constexpr TableOp kImportSegmentOp = {
    .procedure = ImportSegmentProc,
    .is_update = true,
    .label = "ImportSegmentProc",
    .failure = "ImportSegmentProc failed with error %s(%lld) for fid %llu.%llu.%llu"};

constexpr TableOp kImportBucketOp = {
    .procedure = ImportBucketProc, .is_update = true, .label = "ImportBucketProc"};

constexpr TableOp kGatewayLookupOp = {
    .procedure = GatewayLookupProc, .is_update = true, .label = "GetGatewayIps"};

// Resolution failures that are part of ordinary use, and only worth a debug line.
bool IsQuietLookupFailure(Status status) {
  return status == kErrCrossCluster || status == kErrTierOverwrite ||
         status == kErrQuietLookupFailure;
}

// The request carries its caller's credentials.
TableCallOptions CallerCredentials() {
  TableCallOptions options;
  options.request.add_credentials = false;
  return options;
}

// Flattens the reply by appending, so `out` must arrive empty. A gateway with two entries in ips,
// one in hostipaddrs and port 9000 adds the count 3, three addresses, and 9000 three times. The
// addresses of one gateway are found by summing the counts before it.
void FillGateways(const GatewayLookupResponse& reply, GatewayAddresses* out) {
  for (const IPPort& gateway : reply.ipports()) {
    out->counts.push_back(static_cast<uint32_t>(gateway.ips_size() + gateway.hostipaddrs_size()));
    const auto port = static_cast<uint16_t>(gateway.port());
    // The message holds these as signed integers, and the cast keeps their bits: -1062731775
    // becomes 3232235521.
    for (const int32_t ip : gateway.ips()) {
      out->addresses.push_back(IpAddr::V4(static_cast<uint32_t>(ip)));
      out->ports.push_back(port);
    }
    for (const IpAddrMsg& address : gateway.hostipaddrs()) {
      out->addresses.push_back(IpAddr::From(address));
      out->ports.push_back(port);
    }
  }
}

}  // namespace

Status BulkRequests::AddLogCompactionEvent(const Fid& stream, CompactionConfig config,
                                           std::optional<std::string_view> topic, int topic_uniq) {
  if (!CompactionConfig_IsValid(config)) return Status(EINVAL);
  LogCompactionEventRequest request;
  stream.CopyTo(request.mutable_streamfid());
  LogCompactionEventMsgVal& event = *request.mutable_eventmsgval();
  event.set_compactionconfig(config);
  // Without a topic both fields stay unset, and topic_uniq is ignored whatever its value.
  if (topic.has_value()) {
    event.set_topicname(std::string(*topic));
    event.set_topicuniq(topic_uniq);
  }
  LogCompactionEventResponse reply;
  const Status result =
      StreamCall(tables_.client(), kLogCompactionEventOp, stream, request, &reply);
  // ENOSYS gets an error line that tells the operator what to enable, while other failures get
  // only a debug line. The status returned is the same in both cases.
  if (result == ENOSYS) {
    VORN_ERROR(Client,
               "AddLogCompactionEvent failed as yfs.feature.db.streams.v6dot1.support feature not "
               "enabled, enable using 'vorncli cluster feature enable' command and retry ");
  } else if (!result.ok()) {
    VORN_DEBUG(Client, "AddLogCompactionEvent failed with error %s(%d) for fid %llu.%llu.%llu",
               ErrorText(result), result.code(), stream);
  }
  return result;
}

Status BulkRequests::SendSegmentImportRequest(const Fid& tablet, ImportSegmentRequest& request,
                                              ImportSegmentResponse* reply) {
  // StreamCall sets the intercept on the options built here, so the credential setting and the
  // early end on a moved tablet both apply.
  return StreamCall(tables_.client(), kImportSegmentOp, tablet, request, reply,
                    CallerCredentials());
}

Status BulkRequests::SendBucketImportRequest(const Fid& tablet, ImportBucketRequest& request,
                                             ImportBucketResponse* reply) {
  return StreamCall(tables_.client(), kImportBucketOp, tablet, request, reply, CallerCredentials());
}

// Picks a route by what the cache holds. If the full path is cached, or its parent is not, the
// walker gets the full path. Otherwise the parent is resolved first and the last name is looked up
// from there: for /a/b/c with only /a/b cached, it looks up /a/b, then c starting at that fid.
Result<Fid> BulkRequests::ResolveForGateways(std::string_view path) {
  VorClient& client = tables_.client();
  CachedPaths& cached = client.Attached<CachedPaths>();
  PathWalker& walker = client.Attached<PathWalker>();
  const auto walked = [](const WalkResult& found) {
    return found.ok() ? Result<Fid>(found.fid) : Result<Fid>(found.status);
  };
  // The cached value serves only as a test; the fid returned comes from the walker.
  if (cached.GetFidFromCache(path).has_value()) return walked(walker.LookupFid(path));
  VORN_DEBUG(Client, "GetGatewayIps: path %s is not in the cache", path);

  const size_t slash = path.rfind('/');
  // For "/c" the slash is at 0 and the parent is an empty view, just as for a path with no slash.
  // The test below therefore checks npos again to tell the two apart.
  const std::string_view parent_path =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  if (slash == std::string_view::npos || !cached.GetFidFromCache(parent_path).has_value()) {
    VORN_DEBUG(Client, "GetGatewayIps: parent of %s is not in the cache", path);
    return walked(walker.LookupFid(path));
  }
  const WalkResult parent = walker.LookupFid(parent_path);
  if (!parent.ok()) {
    VORN_DEBUG(Client, "GetGatewayIps failed for file %s, parent LookupFid error %s(%lld)", path,
               ErrorText(parent.status), parent.status.code());
    return parent.status;
  }
  const WalkResult found = walker.LookupFid(path.substr(slash + 1), {.start = parent.fid});
  // The walker was given only the last name, so the entry for the full path is made here. A failed
  // lookup adds none.
  if (found.ok()) cached.CreateFidCacheEntry(path, found.fid);
  return walked(found);
}

Status BulkRequests::GetGatewayIps(std::optional<std::string_view> cluster, std::string_view path,
                                   bool flag, GatewayAddresses* out) {
  *out = {};
  VorClient& client = tables_.client();
  const Result<Fid> fid = ResolveForGateways(path);
  if (!fid.ok()) {
    const Status failed = fid.status();
    VORN_TRACE(Client, IsQuietLookupFailure(failed) ? TraceLevel::kDebug : TraceLevel::kError,
               "GetGatewayIps failed for file %s, LookupFid error %s(%lld)", path,
               ErrorText(failed), failed.code());
    return failed;
  }

  GatewayLookupRequest request;
  request.set_clustername(cluster.has_value() ? std::string(*cluster) : client.cluster_name());
  request.set_lookupflag(flag);
  TableCallOptions options;
  options.request.count = false;
  // Captures the path and the fid by reference, so it must not run after this method has returned.
  options.request.no_server_line = [&] {
    VORN_ERROR(Client,
               "GetGatewayIps failed on file %s, no server found for cid %llu fid %llu.%llu.%llu",
               path, fid->cid, *fid);
  };
  GatewayLookupResponse reply;
  const Status result =
      TableCall(client, kGatewayLookupOp, *fid, request, &reply, std::move(options));
  // Stays ahead of the status check, since the return below would otherwise drop the source of a
  // failed reply.
  if (reply.has_source()) out->source = static_cast<uint32_t>(reply.source());
  if (!result.ok()) {
    VORN_ERROR(Client, "GetGatewayIps failed to lookup gateway IPs %s(%lld)", ErrorText(result),
               result.code());
    return result;
  }
  // Reached only on success, so after a failure the three vectors are empty.
  FillGateways(reply, out);
  return Status::Ok();
}

}  // namespace vorn::fs
