/*
 * Makes tables by remote calls, either in one request that also enters the table in its directory,
 * or in steps: a table without an entry, one more tablet for each split key, then the entry. The
 * name therefore appears in the directory after the last tablet is made. Each tablet request
 * carries the cid from the reply before it, so these calls cannot run side by side. Both ways stop
 * at the first failure and undo nothing.
 */
#include "table/core/table_creator.h"

#include "base/error_text.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "proto/dbserver.pb.h"
#include "proto/error.pb.h"
#include "proto/fileserver.pb.h"
#include "table/core/extended_error.h"
#include "table/core/table_call.h"
#include "table/core/table_client.h"
#include "table/core/table_ops.h"
#include "table/core/tablet_entry.h"

namespace vorn::fs {
namespace {

void SetUserFlag(int flag, SetattrMsg* sattr) {
  if (flag != -1) sattr->set_userflag(flag == 1);
}

void SetTableParts(const NewTable& table, TableCreateRequest* request) {
  table.parent.CopyTo(request->mutable_parent());
  if (table.attr != nullptr) *request->mutable_tattr() = *table.attr;
  if (table.aces != nullptr) *request->mutable_tableaces() = *table.aces;
}

}  // namespace

Result<Fid> TableCreator::CreateTableRPC(const NewTable& table, ExtendedError* eerror) {
  VORN_DEBUG(Client, "-- Enter CreateTable -- table %s, pfid %llu.%llu.%llu", table.name,
             table.parent);
  TableCreateRequest request;
  SetTableParts(table, &request);
  request.set_name(std::string(table.name));
  request.mutable_sattr()->set_mode(table.mode);
  // A failure here skips the call below but still reaches the exit trace; the reply is then empty,
  // so the extended-error branch is passed over.
  Status result = tables_.client().credentials().AddCredentials(
      request.mutable_creds(), {.user_name = table.user_name, .owner = request.mutable_sattr()});
  SetUserFlag(table.flag, request.mutable_sattr());

  TableCreateResponse reply;
  if (result.ok()) {
    result = TableCall(tables_.client(), kCreateTableOp, table.parent, request, &reply,
                       {.no_server = table.no_server});
  }
  if (!result.ok() && reply.has_eerror()) {
    // This is handed the result itself and may replace its code, so the exit trace and the return
    // use the code as it stands afterwards.
    if (TakeExtendedError(reply.eerror(), eerror, &result)) {
      VORN_ERROR(Client,
                 "CreateTable failed for table %s, extended error %s (%lld) for fid %llu.%llu.%llu",
                 table.name, ExtendedErrorText(result.code()), result.code(), table.parent);
    } else {
      VORN_ERROR(Client, "CreateTable failed for table %s, error %s(%lld) for fid %llu.%llu.%llu",
                 table.name, result, table.parent);
    }
  }
  VORN_DEBUG(Client, "-- Exit CreateTable -- table %s, pfid %llu.%llu.%llu, error = %lld",
             table.name, table.parent, result.code());
  if (!result.ok()) return result;
  return Fid::From(reply.child());
}

Result<Fid> TableCreator::CreatePreSplitTableRPC(const NewTable& table,
                                                 std::span<const std::string> split_keys) {
  SetattrMsg sattr;
  sattr.set_mode(table.mode);
  // Filled and then dropped: the call is wanted here for the owner that it writes into sattr.
  CredentialsMsg unused;
  VORN_TRY(tables_.client().credentials().AddCredentials(
      &unused, {.user_name = table.user_name, .owner = &sattr}));
  VORN_ASSIGN(const Fid made, CreatePreSplitOrphanTable(table, sattr, split_keys));
  VORN_TRY(DirConnectTable(table.parent, table.name, made, table.no_server));
  return made;
}

Result<Fid> TableCreator::CreatePreSplitOrphanTable(const NewTable& table, const SetattrMsg& sattr,
                                                    std::span<const std::string> split_keys) {
  VORN_DEBUG(Client, "-- Enter CreatePreSplitTable -- table %s, pfid %llu.%llu.%llu", table.name,
             table.parent);
  const auto done = [&](Result<Fid> result) {
    VORN_DEBUG(Client, "-- Exit CreatePreSplitTable -- table %s, pfid %llu.%llu.%llu, error = %lld",
               table.name, table.parent, result.ok() ? 0 : result.status().code());
    return result;
  };
  // With no key or one key the loop does not run; equal neighbours fail as well as descending
  // ones.
  for (size_t i = 1; i < split_keys.size(); ++i) {
    if (!KeyLess(split_keys[i - 1], split_keys[i])) {
      VORN_ERROR(
          Client,
          "CreatePreSplitTable tableName %s, pfid %llu.%llu.%llu splitKeys not sorted, key at "
          "idx %lld <= key at idx %lld",
          table.name, table.parent, i, i - 1);
      return done(Status(EINVAL));
    }
  }

  TableCreateRequest create;
  SetTableParts(table, &create);
  create.set_orphan(true);
  // The first tablet ends where the second starts. With keys g and p it ends at g, and the loop
  // below adds g to p and then p onwards, three tablets in all; without keys the table keeps its
  // one tablet, with no end key set.
  if (!split_keys.empty()) create.set_endkeyforinitialtablet(split_keys[0]);
  *create.mutable_sattr() = sattr;
  // Must follow the copy of sattr, which replaces the whole message and would wipe out a flag set
  // earlier.
  SetUserFlag(table.flag, create.mutable_sattr());
  TableCreateResponse created;
  if (const Status status = TableCall(tables_.client(), kCreateTableOp, table.parent, create,
                                      &created, {.no_server = table.no_server});
      !status.ok()) {
    VORN_ERROR(Client, "CreateTable failed tableName %s, pfid %llu.%llu.%llu, error = %lld",
               table.name, table.parent, status.code());
    return done(status);
  }
  const Fid made = Fid::From(created.child());
  uint32_t previous = created.tablet().cid();

  // One request is reused for the whole loop, so a field set in one round is still there in the
  // next unless it is overwritten or cleared.
  TabletCraftRequest craft;
  made.CopyTo(craft.mutable_table());
  if (table.attr != nullptr) *craft.mutable_tattr() = *table.attr;
  for (size_t l = 0; l < split_keys.size(); ++l) {
    craft.set_startkey(split_keys[l]);
    if (l + 1 < split_keys.size()) {
      craft.set_endkey(split_keys[l + 1]);
    } else {
      // Without this the last of several tablets would keep the end key of the round before, which
      // is its own start key.
      craft.clear_endkey();
    }
    // Links the tablet to its left neighbour: first the tablet that came with the table, then the
    // one crafted in the round before.
    craft.set_prevtabletcid(previous);
    VORN_DEBUG(Client, "Creating tablet for split %lld", l);
    TabletCraftResponse crafted;
    if (const Status status = TableCall(tables_.client(), kCraftTabletOp, table.parent, craft,
                                        &crafted, {.no_server = table.no_server});
        !status.ok()) {
      VORN_ERROR(Client, "CreateTablet failed tableName %s, pfid %llu.%llu.%llu, error = %lld",
                 table.name, table.parent, status.code());
      return done(status);
    }
    previous = crafted.tablet().cid();
  }
  return done(made);
}

// Sent under the parent's file id, not the child's. A failure is both logged and returned.
Status TableCreator::DirConnectTable(const Fid& parent, std::string_view name, const Fid& child,
                                     bool* no_server) {
  DirConnectRequest request;
  parent.CopyTo(request.mutable_parent());
  child.CopyTo(request.mutable_child());
  request.set_name(std::string(name));
  DirConnectResponse reply;
  const Status result =
      TableCall(tables_.client(), kDirConnectOp, parent, request, &reply, {.no_server = no_server});
  if (!result.ok()) {
    VORN_ERROR(Client, "DirConnect failed for table %s, pfid %llu.%llu.%llu, error = %lld", name,
               parent, result.code());
  }
  return result;
}

}  // namespace vorn::fs
