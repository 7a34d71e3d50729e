// Opening and closing tables, and what a handle tells of its table.

#include "base/trace.h"
#include "client/client_stats.h"
#include "client/vor_client.h"
#include "file/names/cross_cluster.h"
#include "file/open/inode_plus.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/rows/table_admin.h"
#include "vorn/libdb.h"

namespace vorn::fs {
namespace {

// Writes `*err`, when it is wanted, before the result is moved from: 0 on success, otherwise the
// result's code, with a null return. The new InodePlus belongs to the caller until CloseInode.
InodePlus* Handed(Result<InodeRef> inode, int* err) {
  if (err != nullptr) *err = inode.ok() ? 0 : inode.code();
  if (!inode.ok()) return nullptr;
  return new InodePlus(*std::move(inode), INPUT_STREAM);
}

}  // namespace

// A shared object: callers must not delete it.
ClientStats* GetClientStats() { return &clientStats; }

InodePlus* OpenTable(VorClient* client, const char* path, int* err) {
  if (client == nullptr || path == nullptr) return Handed(Status(EINVAL), err);
  VORN_DEBUG(LibHdfsApiSupport, " -- Enter libdb OpenTable -- %s", path);
  ClusterPath at(*client, path);
  // The cluster that the path resolves to is asked, which need not be the client passed in.
  Result<InodeRef> inode = at.Resolve(
      [&](std::string* trail) { return apiCommonOpenTable(at.client(), at.path(), trail); });
  VORN_DEBUG(LibHdfsApiSupport, "-- Exit libdb OpenTable -- %s, inode %p, err %lld", path,
             inode.ok() ? inode->get() : nullptr, inode.code());
  return Handed(std::move(inode), err);
}

InodePlus* OpenTableWithFid(VorClient* client, const Fid& table, int* err) {
  if (client == nullptr) return Handed(Status(EINVAL), err);
  VORN_DEBUG(LibHdfsApiSupport, " -- Enter libdb OpenTableWithFid -- %llu.%llu.%llu", table);
  Result<InodeRef> inode = client->Attached<TableClient>().opener().OpenTableWithFid(table);
  // Traced before the move below, which empties `inode`.
  VORN_DEBUG(LibHdfsApiSupport,
             "-- Exit libdb OpenTableWithFid -- %llu.%llu.%llu, inode %p, err %lld", table,
             inode.ok() ? inode->get() : nullptr, inode.code());
  return Handed(std::move(inode), err);
}

void CloseInode(VorClient* /*client*/, InodePlus* table, bool flush) {
  if (table == nullptr) return;
  // A failed close goes unreported, and the handle is deleted all the same, so it must not be used
  // again.
  table->closeFile(flush).IgnoreError();
  delete table;
}

// Null gives a default Fid and not an error.
Fid GetPrimaryFid(InodePlus* table) { return table != nullptr ? table->fid() : Fid(); }

// A null table is simply not a stream; otherwise the answer is a flag of the attached Table.
bool IsQuorel(InodePlus* table) {
  return table != nullptr && table->inode().Attached<Table>().flags().stream;
}

}  // namespace vorn::fs
