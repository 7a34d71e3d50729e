#include "objectstore/table_with_family.h"

#include "client/vor_client.h"
#include "file/names/path_walker.h"
#include "proto/common.pb.h"
#include "proto/dbserver.pb.h"
#include "table/rows/table_admin.h"

namespace vorn::fs {
namespace {

constexpr uint32_t kTableMode = 0644;

}  // namespace

TableOutcome CreateTableWithFamily(VorClient& client, std::string_view path, const TableAttr* attr,
                                   const char* family) {
  TableOutcome outcome;
  Result<Fid> created = apiCommonCreateTable(client, path, {.mode = kTableMode, .attr = attr});
  if (created.ok()) {
    outcome.fid = *created;
  } else if (created.code() == EEXIST) {
    const WalkResult found = client.Attached<PathWalker>().LookupFid(path);
    if (!found.ok()) return {found.status, TableOutcome::Step::kLookup};
    outcome.fid = found.fid;
    outcome.existed = true;
  } else {
    return {created.status(), TableOutcome::Step::kCreate};
  }

  ColumnFamilyAttr family_attr;
  family_attr.mutable_schfamily()->set_compression(FCT_OFF);
  const Status added =
      apiCommonCreateColumnFamily(client, outcome.fid, family, family_attr, nullptr);
  if (!added.ok() && added != EEXIST) {
    outcome.status = added;
    outcome.step = TableOutcome::Step::kFamily;
  }
  return outcome;
}

}  // namespace vorn::fs
