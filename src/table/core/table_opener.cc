/*
 * Turns a path or file id into a held inode whose attached Table has a usable schema. Both open
 * calls meet in OpenByFid, which gets the attributes if they are lacking, checks that the file is
 * a table, takes the inode and then sees to the schema. Schemas are cached on the Table, so the
 * family lookups and the serialised listing read them there and call UpdateSchema when the cached
 * one falls short. UpdateSchema reads families first and attributes second, and installs the new
 * schema last.
 */
#include "table/core/table_opener.h"

#include "base/clock.h"
#include "base/status_codes.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/attributes.h"
#include "file/inode/inode.h"
#include "file/inode/inode_tab.h"
#include "file/names/cached_paths.h"
#include "file/names/path_walker.h"
#include "proto/dbserver.pb.h"
#include "table/core/family_admin.h"
#include "table/core/table.h"
#include "table/core/table_attrs.h"
#include "table/core/table_call.h"
#include "table/core/table_client.h"
#include "table/core/table_ops.h"

namespace vorn::fs {
namespace {

// Both fields must match: a key-value store of another subtype is refused too.
bool IsTable(const VorClntFileAttr& attr) {
  return attr.type == FTKvstore && (attr.subtype == FSTKvTable || attr.subtype == FSTKvIndexTable);
}

bool MayBeStale(Status status) { return status == ENOENT || status == ESTALE; }

}  // namespace

// Tries at most twice. A lookup failure ends the open at once; the second try is for a path that
// resolved to a file id which then proved to be gone.
Result<InodeRef> TableOpener::OpenTable(std::string_view path, std::string* other_cluster_path) {
  VorClient& client = tables_.client();
  VORN_DEBUG(Client, "-- Enter OpenTable -- path %s, vorclient %p", path, &client);
  for (int pass = 0;; ++pass) {
    WalkResult found = client.Attached<PathWalker>().LookupFid(
        path, {.follow_last_link = true, .want_attr = true, .is_table = true});
    if (!found.ok()) {
      VORN_DEBUG(Client,
                 "OpenTable failed for path %s, LookupFid error %s(%lld) for fid %llu.%llu.%llu",
                 path, found.status, found.fid);
      if (found.status == kErrCrossCluster && other_cluster_path != nullptr) {
        *other_cluster_path = found.trail_path;
      }
      return found.status;
    }
    // The lookup has supplied the attributes, so OpenByFid does not fetch them, and an ENOENT or
    // ESTALE from it comes from reading the schema.
    Result<InodeRef> opened = OpenByFid(found.fid, found.attr, /*have_attr=*/true, false);
    if (opened.ok()) {
      (*opened)->Attached<Table>().SetName(path);
      VORN_DEBUG(Client, "-- Exit OpenTable -- %s, allocated inode %p", path, opened->get());
      return opened;
    }
    // Dropping the cached path lets the next lookup resolve the name afresh; otherwise the retry
    // could be given the same dead file id. A second such failure is returned.
    if (pass == 0 && MayBeStale(opened.status())) {
      client.Attached<CachedPaths>().DeletePathFromCache(path);
      continue;
    }
    VORN_ERROR(
        Client,
        "OpenTable failed for path %s, OpenTableWithFid error %s(%lld) for fid %llu.%llu.%llu",
        path, opened.status(), found.fid);
    return opened.status();
  }
}

Result<InodeRef> TableOpener::OpenTableWithFid(const Fid& fid, const VorClntFileAttr* attr,
                                               bool force_schema) {
  return OpenByFid(fid, attr == nullptr ? VorClntFileAttr{} : *attr, attr != nullptr, force_schema);
}

Result<InodeRef> TableOpener::OpenByFid(const Fid& fid, VorClntFileAttr attr, bool have_attr,
                                        bool force_schema) {
  VORN_DEBUG(Client, "-- Enter OpenTableWithFid -- %llu.%llu.%llu", fid);
  const auto done = [&](Result<InodeRef> result) {
    VORN_DEBUG(Client, "-- Exit OpenTableWithFid -- %llu.%llu.%llu err=%lld", fid,
               result.ok() ? 0 : result.status().code());
    return result;
  };
  VorClient& client = tables_.client();
  if (!have_attr) {
    // A failure other than a vanished file ends the open too: the attributes would be unknown.
    const Status fetched = client.Attached<Attributes>().GetAttr(fid, &attr);
    if (!fetched.ok()) return done(fetched);
  }
  if (!IsTable(attr)) return done(Status(EINVAL));

  Result<InodeRef> opened = client.Attached<InodeTab>().CreateOrUpdate(fid, attr);
  // Whatever code the inode table gave, the caller sees ENFILE.
  if (!opened.ok()) return done(Status(ENFILE));
  if (attr.subtype == FSTKvTable) {
    VORN_DEBUG(Client, "OpenTableWithFid for primary table %llu.%llu.%llu", fid);
  } else {
    VORN_DEBUG(Client, "OpenTableWithFid for index table %llu.%llu.%llu", fid);
  }
  Table& table = (*opened)->Attached<Table>();
  // A stand-by name for a table opened by id; OpenTable replaces it with the path, and a name that
  // is already there is kept.
  if (table.name().empty()) table.SetName(fid.ToString());

  if (const Status loaded = UseCachedOrGetSchema(table, force_schema); !loaded.ok()) {
    VORN_ERROR(Client,
               "Failed to update schema information for table fid = %llu.%llu.%llu, error = %lld",
               fid, loaded.code());
    return done(loaded);  // The open is let go without a flush.
  }
  return done(std::move(opened));
}

// The attributes passed are empty, and update_on_hit is off so that they do not overwrite those of
// an inode that is already known.
Result<InodeRef> TableOpener::HoldTable(const Fid& fid) {
  return tables_.client().Attached<InodeTab>().CreateOrUpdate(
      fid, VorClntFileAttr{}, {.stamp_time = false, .update_on_hit = false});
}

Status TableOpener::FetchOpenTableAttrs(const Fid& table, bool first, bool second,
                                        GetTableOpenAttrsResponse* reply) {
  GetTableOpenAttrsRequest request;
  table.CopyTo(request.mutable_table());
  request.set_openflag1(first);
  request.set_openflag2(second);
  return TableCall(tables_.client(), kOpenAttrsOp, table, request, reply);
}

Status TableOpener::UseCachedOrGetSchema(Table& table, bool force) {
  VORN_DEBUG(Inode, "UseCachedOrGetSchema: table fid = %llu.%llu.%llu forceRefresh=%d", table.fid(),
             force);
  // Age is judged by the same wall clock that UpdateSchema stamps on the schema; force skips the
  // test altogether.
  if (!force && !table.needsSchemaRefresh(Clock::WallMs())) return Status::Ok();
  VORN_DEBUG(Inode, "UseCachedOrGetSchema: UpdateSchema");
  return UpdateSchema(table);
}

Status TableOpener::UpdateSchema(Table& table) {
  const Fid& fid = table.fid();
  VORN_DEBUG(Client, "--- Enter UpdateSchema -- table fid %llu.%llu.%llu", fid);
  const auto cached = table.schema();
  // Null is tested apart from this 0 further down, as a first listing whose version is 0 would
  // otherwise not count as newer and its attributes would be skipped.
  const uint64_t cached_version = cached == nullptr ? 0 : cached->version();

  ColumnFamilyScanResponse listing;
  const Status listed = tables_.families().ListColumnFamily(fid, false, true, &listing);
  VORN_DEBUG(Client, "UpdateSchema: table %s, schema version from rpc = %llu, on inode = %llu",
             table.name(), listing.schemaversion(), cached_version);
  if (!listed.ok()) {
    VORN_ERROR(Client,
               "Failed to get recent schema for table %s, fid = %llu.%llu.%llu, schemaVersion = "
               "%lld, error = %lld",
               table.name(), fid, cached_version, listed.code());
    return listed;
  }

  // An unchanged version costs no attribute read.
  if (cached == nullptr || cached_version < listing.schemaversion()) {
    GetTableSchemaResponse attrs;
    // Leaving here, before the schema is installed, keeps the cached version old, so the next
    // UpdateSchema still finds the listing newer and tries the attributes again.
    if (const Status read = tables_.attrs().GetTableAttr(fid, false, false, &attrs); !read.ok()) {
      VORN_ERROR(Client, "Failed to fetch table attributes for table %llu.%llu.%llu, error = %lld",
                 fid, read.code());
      return read;
    }
    table.setTableAttr(attrs.attr());
  }
  const int64_t now = Clock::WallMs();
  // Runs for an unchanged version too: cached 7 and listed 7 skips the attributes but still passes
  // on the new time, while cached 7 and listed 9 reads the attributes first.
  table.InstallSchema(listing, now);
  VORN_DEBUG(Client, "UpdateSchema: Table %s, cached latest schema at time %llu ms", table.name(),
             now);
  return Status::Ok();
}

Result<int32_t> TableOpener::GetFamilyId(Table& table, const char* name) {
  if (name == nullptr) return Status(ENOENT);
  // The first pass looks in the cached schema, the second in what UpdateSchema left, so an unknown
  // family costs one schema refresh per call.
  for (int pass = 0; pass < 2; ++pass) {
    if (const auto schema = table.schema()) {
      if (const TableSchema::Family* family = schema->FamilyByName(name)) return family->id;
    }
    if (pass == 0)
      (void)UpdateSchema(table);  // Still missing after it is ENOENT, whatever it gave.
  }
  return Status(ENOENT);
}

std::optional<std::string> TableOpener::GetFamilyName(Table& table, int32_t id) {
  for (int pass = 0; pass < 2; ++pass) {
    if (const auto schema = table.schema()) {
      // The name is copied into the result while the schema it was found in is still held.
      if (const TableSchema::Family* family = schema->FamilyById(id)) return family->name;
    }
    if (pass == 0) (void)UpdateSchema(table);
  }
  return std::nullopt;
}

std::string TableOpener::GetSerializedSchemaBytes(Table& table, bool use_cached) {
  // Whatever the reading gave, what is cached is the answer.
  (void)(use_cached ? UseCachedOrGetSchema(table, false) : UpdateSchema(table));
  // Since a failed reading is ignored, these may be the bytes of an older schema.
  const auto schema = table.schema();
  return schema == nullptr ? std::string() : schema->bytes();
}

}  // namespace vorn::fs
