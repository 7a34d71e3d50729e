/*
 * Answers questions about a table's secondary indexes: which ones a user may see, whether they
 * have caught up with a given put, and how far one tablet's replication has come. The listing goes
 * through a per-user cache on the Table, and its retry refreshes the schema through the opener.
 * The sync check asks the replicas component for statistics and works out the lag itself. The
 * tablet check leaves finding a moved tablet to its caller.
 */
#include "table/core/table_indexes.h"

#include <algorithm>
#include <string>

#include "base/error_text.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "client/credentials.h"
#include "client/id_names.h"
#include "client/vor_client.h"
#include "proto/dbserver.pb.h"
#include "table/core/error_string.h"
#include "table/core/replicas.h"
#include "table/core/table.h"
#include "table/core/table_call.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/core/table_ops.h"

namespace vorn::fs {

Status TableIndexes::GetTableIndices(Table& table, TableReplicaListResponse* out) {
  VorClient& client = tables_.client();
  Status listed;
  for (int pass = 0; pass < 2; ++pass) {
    const uint32_t uid = client.credentials().CallerUid();
    bool found = false;
    table.GetCachedIndexInfo(uid, out, &found);
    if (found) return Status::Ok();

    TableReplicaListRequest request;
    table.fid().CopyTo(request.mutable_tablefid());
    request.set_getsindexes(true);
    request.set_flag6(true);
    const auto schema = table.schema();
    // Read again in each pass, so that the retry sends the version that UpdateSchema has left on
    // the table; 0 is sent when no schema is cached.
    request.set_schemaversion(schema == nullptr ? 0 : schema->version());
    request.set_siversion(SIndexInfo::v6dot1);
    listed = TableCall(client, kListIndexesOp, table.fid(), request, out);
    if (listed.ok()) {
      table.UpdateIndexInfoCache(uid, *out);
      return listed;
    }
    // If the schema cannot be read either, its error is returned in place of the listing's. A
    // second failed listing is returned as it is, without another schema read.
    if (pass == 0) VORN_TRY(tables_.opener().UpdateSchema(table));
  }
  return listed;
}

Status TableIndexes::HaveIndexesSynced(Table& table, int64_t put_time, bool* synced,
                                       int64_t* wait) {
  const std::string name = table.name();
  VORN_DEBUG(Client, " -- Enter HaveIndexesSynced -- table %s", name);
  const auto exit = [&](Status result) {
    VORN_DEBUG(Client, " -- Exit HaveIndexesSynced -- table %s", name);
    return result;
  };
  const auto schema = table.schema();
  TableReplicaListResponse listed;
  const Status result = tables_.replicas().ListTableReplicas(
      table.fid(), /*want_stats=*/true, false, /*refresh_now=*/false, /*get_sindexes=*/true, false,
      schema == nullptr ? 0 : schema->version(), &listed);
  if (!result.ok()) {
    VORN_ERROR(Client, "ListTableReplicas failed err: %d", result.code());
    return exit(result);
  }
  VORN_DEBUG(Client, "PUT TS: %ld", put_time);

  // The index furthest behind decides; one that reports nothing has replicated nothing.
  int64_t shortfall = 0;
  // Goes by the listed indexes, not by the statistics, so that an index without a statistics entry
  // still counts. With put_time 1000 and indexes at 1000, 940 and none, the shortfalls are 0, 60
  // and 1000, so wait becomes 1000 and synced false.
  for (const TableReplicaDesc& index : listed.replicas()) {
    const auto& stats = listed.replicastats();
    const auto found = std::find_if(stats.begin(), stats.end(), [&](const TableReplicaStatus& s) {
      return s.idx() == index.idx();
    });
    const int64_t replicated = found == stats.end() ? 0 : found->lrpts();
    VORN_DEBUG(Client, "lrpts: %ld", replicated);
    if (replicated < put_time) shortfall = std::max(shortfall, put_time - replicated);
  }
  *synced = shortfall == 0;
  *wait = shortfall;
  if (*synced) {
    VORN_DEBUG(Client, "all indexes synced");
  } else {
    VORN_DEBUG(Client, "some indexes lagging %dms", shortfall);
  }
  return exit(Status::Ok());
}

Status TableIndexes::DBCheckTabletSyncStateRPC(Table& table, TabletBucketReplTimeRequest& request,
                                               TabletBucketReplTimeResponse* reply,
                                               bool* no_server) {
  const Fid tablet = Fid::From(request.tabletfid());
  bool missing = false;
  RequestOptions options = {
      .no_server_line =
          [&] {
            VORN_ERROR(Client, "Rpc failed, %lld.%lld, no server found for cid %llu", kTableProgram,
                       TabletBucketReplTimeRequestProc, tablet.cid);
          },
      .intercept = FinishOnMovedTablet,
  };
  const Status result = TableCall(tables_.client(), kTabletSyncStateOp, tablet, request, reply,
                                  {.request = std::move(options), .no_server = &missing});
  // The flag is collected in a local because the signed code below needs it even when the caller
  // passed null. The caller's flag is overwritten after each call, so a true left from an earlier
  // one does not linger.
  if (no_server != nullptr) *no_server = missing;
  const int64_t code = SignedResult(result, missing);
  const std::string name = table.name();
  // These two tell the caller to look the tablet up again, so they are kept out of the error log.
  if (!result.ok() && result != ERANGE && result != ESTALE) {
    const std::string text = ErrorString(table, apiCommonGetUserName(request.creds().uid()),
                                         static_cast<int>(code), nullptr);
    VORN_ERROR(Client,
               "DBCheckTabletSyncStateRPC failed for table %s, error = %s, pfid %llu.%llu.%llu",
               name, text, tablet);
  }
  VORN_DEBUG(Client, "-- Exit DBCheckTabletSyncStateRPC -- table %s, error = %s(%lld)", name,
             ErrorText(result), code);
  return result;
}

// Decided from the container id alone, by asking the client's container cache; the table's
// attributes are not consulted.
bool TableIndexes::VerifySnapshotInode(const Table& table) const {
  return tables_.client().cid_cache().containers().IsSnapOrMirror(table.fid().cid);
}

}  // namespace vorn::fs
