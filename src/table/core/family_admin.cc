/*
 * Creates, modifies, deletes and lists the column families of a table through TableCall. A change
 * that succeeds goes to Succeeded, which logs it and refreshes the schema of the client's own
 * Table object. A create or modify that fails may have its status replaced by the extended error
 * in the reply. FamilyTexts holds the log formats of each change, so the shared helpers need no
 * cases per operation.
 */
#include "table/core/family_admin.h"

#include "base/error_text.h"
#include "base/trace.h"
#include "proto/dbserver.pb.h"
#include "proto/error.pb.h"
#include "table/core/extended_error.h"
#include "table/core/table.h"
#include "table/core/table_call.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/core/table_ops.h"

namespace vorn::fs {

// The lines of one change that depend on its outcome. The failure lines of a create and a modify go
// to the module of the table service, as its operators know them.
struct FamilyTexts {
  // Takes the name alone. The helpers pass the same arguments whichever change they serve, so each
  // format must keep its argument order across the three sets.
  const char* success;
  const char* failed;    // The name, the error's text and signed code, the table.
  const char* extended;  // Likewise, with the extended code.
  const char* no_inode;  // The table.
};

namespace {

// Status 7 is the server's "too many families" of a create.
constexpr int kTooMany = 7;

constexpr FamilyTexts kCreateTexts = {
    .success = "ColumnFamilyCreate: cfname %s, success",
    .failed =
        "ColumnFamilyCreate failed for column family %s, error %s(%lld) for fid %llu.%llu.%llu",
    .extended =
        "ColumnFamilyCreate failed for column family %s, extended error %s (%lld) for fid "
        "%llu.%llu.%llu",
    .no_inode = "ColumnFamilyCreate: Refresh schema failed for fid %llu.%llu.%llu"};

constexpr FamilyTexts kModifyTexts = {
    .success = "ColumnFamilyModify: cfname %s, success",
    .failed =
        "ColumnFamilyModify failed for column family %s, error %s(%lld) for fid %llu.%llu.%llu",
    .extended =
        "ColumnFamilyModify failed for column family %s, extended error %s (%lld) for fid "
        "%llu.%llu.%llu",
    .no_inode = "ColumnFamilyModify: Refresh schema failed for fid %llu.%llu.%llu"};

// The extended text can be null because a delete logs its own failures and does not go through
// Failed.
constexpr FamilyTexts kDeleteTexts = {
    .success = "ColumnFamilyDelete: Column %s, success",
    .failed = "ColumnFamilyDelete failed for name %s, error %s(%lld) for fid %llu.%llu.%llu",
    .extended = nullptr,
    .no_inode = "ColumnFamilyDelete: Refresh schema failed for fid %llu.%llu.%llu"};

// The outcome of a create or a modify that failed with something other than the limit.
Status Failed(const FamilyTexts& texts, const char* name, const Fid& table,
              const ExtendedError* carried, ExtendedError* eerror, Status result) {
  // Without an extended error the call's own failure is all there is to say.
  if (carried == nullptr) return result;
  // Needs both a place for the error and a real code in the reply. If the call gave 5 and the
  // reply carries 22, the result is 22 when `eerror` is given; when it is null, 5 is logged and
  // returned.
  if (TakeExtendedError(*carried, eerror, &result)) {
    VORN_ERROR(DB, texts.extended, name, ExtendedErrorText(result.code()), result.code(), table);
  } else {
    VORN_ERROR(DB, texts.failed, name, result, table);
  }
  return result;
}

}  // namespace

Status FamilyAdmin::CreateColumnFamily(const Fid& table, const char* name,
                                       const ColumnFamilyAttr& attr, ExtendedError* eerror) {
  VORN_DEBUG(Client, "-- Enter CreateColumnFamily -- cfname %s, table %llu.%llu.%llu", name, table);
  // Stands as the answer when the name is null and no request is sent.
  Status result(EINVAL);
  if (name == nullptr) {
    VORN_ERROR(Client, kCreateTexts.failed, name, result, table);
  } else {
    ColumnFamilyCreateRequest request;
    table.CopyTo(request.mutable_table());
    *request.mutable_cfattr() = attr;
    // Must follow the copy of `attr`, which would overwrite the name, and precede the copy of the
    // family below, so that both places in the request carry the `name` argument.
    request.mutable_cfattr()->mutable_schfamily()->set_name(name);
    *request.mutable_schfamily() = request.cfattr().schfamily();
    ColumnFamilyCreateResponse reply;
    result = TableCall(tables_.client(), kCreateFamilyOp, table, request, &reply);
    if (result.ok()) {
      Succeeded(table, name, kCreateTexts);
    } else if (result == kTooMany) {
      VORN_ERROR(Client,
                 "ColumnFamilyCreate failed for column family %s, number of column families "
                 "exceeds the maximum supported value (%lld) for fid %llu.%llu.%llu",
                 name, kMaxFamilies, table);
      // The caller sees EINVAL, not the server's 7. This route skips Failed, so `eerror` is not
      // filled even if the reply carries one.
      result = Status(EINVAL);
    } else {
      // A reply without an extended error is passed as null, and Failed then returns the status
      // without a line of its own.
      result = Failed(kCreateTexts, name, table, reply.has_eerror() ? &reply.eerror() : nullptr,
                      eerror, result);
    }
  }
  VORN_DEBUG(Client, "-- Exit CreateColumnFamily -- cfname %s, table %llu.%llu.%llu", name, table);
  return result;
}

Status FamilyAdmin::ModifyColumnFamily(const Fid& table, const char* name,
                                       const ColumnFamilyAttr& attr, int operation,
                                       ExtendedError* eerror) {
  VORN_DEBUG(Client, "-- Enter ModifyColumnFamily -- cfname %s, table %llu.%llu.%llu", name, table);
  Status result(EINVAL);
  // The operation arrives as a plain int and is checked here, before the cast to the enumeration
  // further down.
  if (name == nullptr || !SecurityPolicyOperation_IsValid(operation)) {
    VORN_ERROR(Client, kModifyTexts.failed, name, result, table);
  } else {
    ColumnFamilyModifyRequest request;
    table.CopyTo(request.mutable_table());
    // The name travels in its own field, and the family inside `attr` is sent as given. A create
    // overwrites the name in that family; a modify does not.
    request.set_cfname(name);
    *request.mutable_schfamily() = attr.schfamily();
    *request.mutable_cfattr() = attr;
    // SPOP_NONE leaves the field unset instead of sending it as a value.
    if (operation != SPOP_NONE) {
      request.set_securitypolicytagop(static_cast<SecurityPolicyOperation>(operation));
    }
    ColumnFamilyModifyResponse reply;
    result = TableCall(tables_.client(), kModifyFamilyOp, table, request, &reply);
    if (result.ok()) {
      Succeeded(table, name, kModifyTexts);
    } else {
      // There is no limit to a modify: its status 7 is the caller's.
      result = Failed(kModifyTexts, name, table, reply.has_eerror() ? &reply.eerror() : nullptr,
                      eerror, result);
    }
  }
  VORN_DEBUG(Client, "-- Exit ModifyColumnFamily -- cfname %s, table %llu.%llu.%llu", name, table);
  return result;
}

Status FamilyAdmin::DeleteColumnFamily(const Fid& table, const char* name) {
  VORN_DEBUG(Client, "-- Enter DeleteColumnFamily name %s, table %llu.%llu.%llu", name, table);
  Status result(EINVAL);
  // A null name skips the request and falls through with EINVAL to the failure line below, which
  // every failed delete reaches.
  if (name != nullptr) {
    ColumnFamilyDeleteRequest request;
    table.CopyTo(request.mutable_table());
    request.set_cfname(name);
    ColumnFamilyDeleteResponse reply;
    result = TableCall(tables_.client(), kDeleteFamilyOp, table, request, &reply);
  }
  if (result.ok()) {
    Succeeded(table, name, kDeleteTexts);
  } else {
    VORN_ERROR(Client, kDeleteTexts.failed, name, result, table);
  }
  return result;
}

// Runs once the server has accepted a change, to bring the local schema up to date. It returns
// nothing: if the table cannot be held, that is logged and the caller still gets the success of
// the change.
void FamilyAdmin::Succeeded(const Fid& table, const char* name, const FamilyTexts& texts) {
  VORN_DEBUG(Client, texts.success, name);
  // The reference stays in this local until the refresh is over, because the Table is reached
  // through it.
  Result<InodeRef> inode = tables_.opener().HoldTable(table);
  if (!inode.ok()) {
    VORN_ERROR(Client, texts.no_inode, table);
    return;
  }
  // Whatever the reading gives, the change has been made.
  (void)tables_.opener().UpdateSchema((*inode)->Attached<Table>());
}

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
    // When the reply has families only in schfamilies, they are copied into cfattrs so that the
    // caller can read that one list. Two such families give two cfattrs entries with nothing but
    // the family set. A reply that already has cfattrs is left as it is.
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
