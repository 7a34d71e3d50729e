#include "table/core/family_admin.h"

#include "proto/dbserver.pb.h"
#include "table/core/table_call.h"
#include "table/core/table_client.h"
#include "table/core/table_ops.h"

namespace vorn::fs {

Status FamilyAdmin::ListColumnFamily(const Fid& table, bool want_aces, bool want_basic_stats,
                                     ColumnFamilyScanResponse* reply) {
  VORN_DEBUG(
      Client,
      "-- Enter ListColumnFamily -- table %llu.%llu.%llu, wantAces is %dwantBasicStats is %d",
      table, want_aces, want_basic_stats);
  ColumnFamilyScanRequest request;
  table.CopyTo(request.mutable_table());
  request.set_wantaces(want_aces);
  request.set_wantbasicstats(want_basic_stats);
  const Status result = TableCall(tables_.client(), kListColumnFamilyOp, table, request, reply);
  if (result.ok()) {
    VORN_DEBUG(Client, "ColumnFamilyScan: success");
    if (reply->cfattrs_size() == 0) {
      for (const SchemaFamily& family : reply->schfamilies()) {
        *reply->add_cfattrs()->mutable_schfamily() = family;
      }
    }
  } else {
    VORN_ERROR(Client, "ColumnFamilyScan failed, error %s(%lld)", result);
  }
  VORN_DEBUG(Client, "-- Exit ListColumnFamily -- table %llu.%llu.%llu", table);
  return result;
}

}  // namespace vorn::fs
