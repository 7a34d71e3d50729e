/*
 * Turns a file id into a path, and for an index table looks up the index's name in its primary
 * table. The primary's id comes from the index's attributes; the primary is then opened and its
 * listed indexes are compared by id.
 */
#include "table/core/index_names.h"

#include "base/trace.h"
#include "client/vor_client.h"
#include "file/paths/fid_paths.h"
#include "proto/dbserver.pb.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_indexes.h"
#include "table/core/table_opener.h"

namespace vorn::fs {

Result<std::string> GetSiNameFromFids(VorClient& client, const Fid& primary, const Fid& index) {
  TableClient& tables = client.Attached<TableClient>();
  Result<InodeRef> opened = tables.opener().OpenTableWithFid(primary);
  if (!opened.ok()) {
    VORN_ERROR(LibHdfsApiSupport, "OpenTableWithFid(%llu.%llu.%llu) returned NULL with %d", primary,
               opened.status().code());
    return opened.status();
  }
  TableReplicaListResponse listing;
  VORN_TRY(tables.indexes().GetTableIndices((*opened)->Attached<Table>(), &listing));
  for (const TableReplicaDesc& desc : listing.replicas()) {
    const FidMsg& found = desc.siinfo().indexfid();
    // A partly filled id is skipped, so that defaults in the missing parts cannot pass for a
    // match.
    if (!found.has_cid() || !found.has_cinum() || !found.has_uniq()) continue;
    if (Fid::From(found) != index) continue;
    if (!desc.siinfo().has_indexname()) break;
    return desc.siinfo().indexname();
  }
  return Status(ENOENT);
}

Status PathOfFid(VorClient& client, const Fid& fid, std::string* path) {
  VORN_ASSIGN(const VorClntFileAttr attr, GetAttrForPath(client, fid));
  VORN_ASSIGN(*path, GetPathFromFid(client, fid, attr));
  if (attr.type != FTKvstore || attr.subtype != FSTKvIndexTable) return Status::Ok();

  Fid primary = attr.parent;
  // A parent with cid 0 takes the index's own: under an index in container 2050, parent 0.40.7 is
  // looked up as 2050.40.7.
  if (primary.cid == 0) primary.cid = fid.cid;
  const Result<std::string> name = GetSiNameFromFids(client, primary, fid);
  *path += ":" + (name.ok() ? *name : std::string("????"));
  return name.status();
}

}  // namespace vorn::fs
