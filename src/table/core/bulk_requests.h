#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/fid.h"
#include "base/ip_addr.h"
#include "base/status.h"
#include "proto/quorelcommon.pb.h"
#include "table/core/table_call.h"

namespace vorn::fs {

class ImportBucketRequest;
class ImportBucketResponse;
class ImportSegmentRequest;
class ImportSegmentResponse;
class TableClient;

// The stream request loop: a table call over any program, to the master of `fid`'s container, that
// a tablet which has split, merged or gone (ERANGE, ESTALE) ends at once.
template <typename Request, typename Reply>
Status StreamCall(VorClient& client, const TableOp& op, const Fid& fid, Request& request,
                  Reply* reply, TableCallOptions options = {}) {
  options.request.intercept = FinishOnMovedTablet;
  return TableCall(client, op, fid, request, reply, std::move(options));
}

// The replication gateways that a lookup found: for each gateway, in the reply's order, how many
// of `addresses` are its own; every address with its gateway's port beside it in `ports`.
struct GatewayAddresses {
  std::vector<uint32_t> counts;
  std::vector<IpAddr> addresses;
  std::vector<uint16_t> ports;
  std::optional<uint32_t> source;  // Where the server looked, when the reply says so.
};

// Requests about a table or a stream as a whole that go through the stream request loop. One per
// client, owned by its TableClient; it keeps nothing but that, so any number of threads and fibers
// may call it at once, each call waiting for its answer (never on an RPC thread).
class BulkRequests {
 public:
  explicit BulkRequests(TableClient& tables) : tables_(tables) {}

  // Tells the master of the stream's container of a new compaction setting: for one topic and
  // its number when `topic` is given, else for the whole stream. A setting outside the enumeration
  // is EINVAL, with nothing sent. The server's answer is returned as it is.
  Status AddLogCompactionEvent(const Fid& stream, CompactionConfig config,
                               std::optional<std::string_view> topic, int topic_uniq);

  // Hand segment files of a bulk load to the tablet `tablet`, at the master of its container. The
  // caller fills the request whole, credentials included, and reads the reply; a tablet that has
  // split, merged or gone (ERANGE, ESTALE) comes back at once, and every status is returned as it
  // is. Waits.
  Status SendSegmentImportRequest(const Fid& tablet, ImportSegmentRequest& request,
                                  ImportSegmentResponse* reply);
  Status SendBucketImportRequest(const Fid& tablet, ImportBucketRequest& request,
                                 ImportBucketResponse* reply);

  // Asks the server of `path`'s container which gateways serve the cluster `cluster` (the client's
  // own when none is given), passing `flag` on. The path is resolved first; its failure is returned
  // with nothing sent. `out` is cleared first; its source is set whenever the reply names one, also
  // after a failure. Waits.
  Status GetGatewayIps(std::optional<std::string_view> cluster, std::string_view path, bool flag,
                       GatewayAddresses* out);

 private:
  Result<Fid> ResolveForGateways(std::string_view path);

  TableClient& tables_;
};

}  // namespace vorn::fs
