#include "table/core/table_indexes.h"

#include "client/vor_client.h"
#include "proto/dbserver.pb.h"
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
    request.set_schemaversion(schema == nullptr ? 0 : schema->version());
    request.set_siversion(SIndexInfo::v6dot1);
    listed = TableCall(client, kListIndexesOp, table.fid(), request, out);
    if (listed.ok()) {
      table.UpdateIndexInfoCache(uid, *out);
      return listed;
    }
    if (pass == 0) VORN_TRY(tables_.opener().UpdateSchema(table));
  }
  return listed;
}

}  // namespace vorn::fs
