// A table's families and attributes, asked of its own cluster.

#include <cerrno>

#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "file/open/inode_plus.h"
#include "table/core/family_admin.h"
#include "table/core/table.h"
#include "table/core/table_attrs.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/rows/table_admin.h"
#include "vorn/libdb.h"

namespace vorn::fs {
namespace {

TableClient& TablesOf(InodePlus& table) { return table.client().Attached<TableClient>(); }

}  // namespace

int ListColumnFamily(VorClient* /*client*/, InodePlus* table, ColumnFamilyScanResponse* reply) {
  if (table == nullptr || reply == nullptr) return EINVAL;
  TableClient& tables = TablesOf(*table);
  // A listing that fails here fails below as well, with its own code.
  tables.opener().UpdateSchema(table->inode().Attached<Table>()).IgnoreError();
  return tables.families()
      .ListColumnFamily(table->fid(), /*want_aces=*/true, /*want_basic_stats=*/false, reply)
      .code();
}

int GetTableAttr(VorClient* /*client*/, InodePlus* table, GetTableSchemaResponse* reply) {
  if (table == nullptr || reply == nullptr) return EINVAL;
  return TablesOf(*table).attrs().GetTableAttr(table->fid(), true, false, reply).code();
}

int GetFamilyId(VorClient* /*client*/, InodePlus* table, const char* family) {
  if (table == nullptr) return 0;
  return apiCommonGetFamilyId(table->inode(), family).value_or(0);
}

}  // namespace vorn::fs
