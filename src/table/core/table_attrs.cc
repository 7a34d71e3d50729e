/*
 * Sends the attribute and schema requests of a table and carries a new schema version to its
 * tablets. The single requests go through TableCall, which handles credentials, retries and trace
 * lines, while the methods here fill the request and interpret the reply.
 * RefreshSchemaOnAllTablets walks the tablet listing page by page and gives each tablet its own
 * SchemaRefreshWA. It then runs a page's jobs together on the write queue, where SchemaRefreshCB
 * calls SchemaRefresh. The methods share no state but the client's message-count switch, which
 * GetTableAttr sets.
 */
#include "table/core/table_attrs.h"

#include <memory>
#include <string>
#include <vector>

#include "base/error_text.h"
#include "base/trace.h"
#include "client/credentials.h"
#include "client/vor_client.h"
#include "proto/dbserver.pb.h"
#include "proto/error.pb.h"
#include "proto/msicommon.pb.h"
#include "table/core/extended_error.h"
#include "table/core/fan_out.h"
#include "table/core/table.h"
#include "table/core/table_call.h"
#include "table/core/table_client.h"
#include "table/core/table_ops.h"
#include "table/core/tablet_locator.h"

namespace vorn::fs {

// One tablet's refresh: its id and the messages that its job fills.
struct SchemaRefreshWA {
  Fid tablet;
  uint64_t schema_version = 0;
  SchemaRefreshRequest request;
  SchemaRefreshResponse reply;
  Status result;
};

namespace {

// Two arguments fill the five conversions: the Status gives the text and the code, and the Fid
// gives its three numbers.
constexpr char kModifyFailed[] = "ModifyTableAttr failed, error %s(%lld) for fid %llu.%llu.%llu";

bool HasEntries(const TableAces& aces) { return aces.aces_size() > 0 || aces.aces2_size() > 0; }

// Copies into the request only what the change carries. A part that is left out stays unset
// instead of being sent as a default, which is how the request distinguishes "leave as it is" from
// a new value.
void BuildAttrModify(const Fid& table, const AttrChange& change, AttrModifyRequest* request) {
  table.CopyTo(request->mutable_table());
  if (change.attr != nullptr) *request->mutable_attr() = *change.attr;
  if (change.aces != nullptr && HasEntries(*change.aces)) {
    *request->mutable_tableaces() = *change.aces;
  }
  if (change.modify_flag) request->set_modifyflag(true);
  if (change.operation != SPOP_NONE) {
    // The cast relies on ModifyTableAttr having checked the number before it called this function.
    request->set_securitypolicytagop(static_cast<SecurityPolicyOperation>(change.operation));
  }
  if (change.verify != nullptr) *request->mutable_verifys3bucketvninfo() = *change.verify;
}

}  // namespace

Status TableAttrs::ModifyTableAttr(const Fid& table, const AttrChange& change,
                                   uint64_t* schema_version, ExtendedError* eerror) {
  VORN_DEBUG(Client, "-- Enter ModifyTableAttr -- table %llu.%llu.%llu", table);
  Status result(EINVAL);
  // The operation arrives as a plain int, so it is checked before it is cast to the enum. A bad
  // number leaves the initial EINVAL as the result, and no request is built or sent.
  if (!SecurityPolicyOperation_IsValid(change.operation)) {
    VORN_ERROR(Client, kModifyFailed, result, table);
  } else {
    AttrModifyRequest request;
    BuildAttrModify(table, change, &request);
    AttrModifyResponse reply;
    result = TableCall(tables_.client(), kModifyTableAttrOp, table, request, &reply);
    if (result.ok()) {
      *schema_version = reply.schemaversion();
      VORN_DEBUG(Client, "ModifyTableAttr success");
    } else if (result == EOPNOTSUPP) {
      // This case is tested before the extended error, so with EOPNOTSUPP the caller's `eerror` is
      // not filled even if the reply carries one.
      VORN_ERROR(Client,
                 "ModifyTableAttr failed, cannot change table type, it can be set only at table "
                 "creation.\n error %s(%lld) for fid %llu.%llu.%llu",
                 result, table);
    } else if (reply.has_eerror()) {
      // `result` is passed by pointer because an extended code replaces the plain one. The line
      // below must therefore read result.code() after this call, not before it.
      if (TakeExtendedError(reply.eerror(), eerror, &result)) {
        VORN_ERROR(Client,
                   "ModifyTableAttr failed, extended error %s (%lld) for fid %llu.%llu.%llu",
                   ExtendedErrorText(result.code()), result.code(), table);
      } else {
        VORN_ERROR(Client, kModifyFailed, result, table);
      }
    }
  }
  VORN_DEBUG(Client, "-- Exit ModifyTableAttr -- table %llu.%llu.%llu", table);
  return result;
}

// `second` chooses between two sets of flags, and `first` counts only when `second` is false. For
// example, first = true with second = false sends flag3 false, flag4 true, flag5 true and flag7
// true, and leaves flag6 unset.
Status TableAttrs::GetTableAttr(const Fid& table, bool first, bool second,
                                GetTableSchemaResponse* reply, bool* no_server) {
  GetTableSchemaRequest request;
  table.CopyTo(request.mutable_table());
  request.set_flag3(false);
  request.set_flag4(true);
  if (second) {
    request.set_flag5(false);
    request.set_flag6(true);
    request.set_flag7(false);
  } else {
    request.set_flag5(true);
    request.set_flag7(first);
  }
  // A failure returns from here, so the client's switch and the reply's table id are touched only
  // after a successful read.
  VORN_TRY(TableCall(tables_.client(), kGetTableAttrOp, table, request, reply,
                     {.no_server = no_server}));
  // One switch serves the whole client, so a read of any table overwrites what an earlier read of
  // another table set.
  tables_.set_msg_count_key(reply->msgcountkey());
  table.CopyTo(reply->mutable_tablefid());
  return Status::Ok();
}

// Fills in the tablet and the version over whatever the request held. Credentials already in the
// request are kept, since TableCall adds them only where there are none.
Status TableAttrs::SchemaRefresh(const Fid& tablet, uint64_t schema_version,
                                 SchemaRefreshRequest& request, SchemaRefreshResponse* reply) {
  tablet.CopyTo(request.mutable_tablet());
  request.set_schemavn(schema_version);
  return TableCall(tables_.client(), kSchemaRefreshOp, tablet, request, reply);
}

void TableAttrs::SchemaRefreshCB(SchemaRefreshWA& work) {
  work.result = SchemaRefresh(work.tablet, work.schema_version, work.request, &work.reply);
}

void TableAttrs::RefreshSchemaOnAllTablets(Table& table, uint64_t schema_version) {
  const std::string name = table.name();
  VORN_DEBUG(Client, "-- Enter RefreshSchemaOnAllTablets -- table %s", name.c_str());
  VorClient& client = tables_.client();

  // Neither a failed listing nor a failed refresh is reported.
  (void)tables_.locator().ForEachTabletPage(table, "", [&](const TabletLookupResponse& listing) {
    // Owns the page's work areas, to which the jobs hold bare pointers. It must outlive the jobs,
    // so RunAllOnWriteQueue has to finish them before this callback returns.
    std::vector<std::unique_ptr<SchemaRefreshWA>> batch;
    batch.reserve(listing.tablets_size());
    for (const TabletDesc& tablet : listing.tablets()) {
      auto work = std::make_unique<SchemaRefreshWA>();
      if (tablet.has_fid()) work->tablet = Fid::From(tablet.fid());
      // Resolved here, before the job is queued, so the flusher's TableCall finds them present and
      // does not resolve a user itself. A failure skips this one tablet: of three tablets with one
      // failure, two jobs run.
      work->schema_version = schema_version;
      // A user who cannot be resolved sends nothing.
      if (!client.credentials().AddCredentials(work->request.mutable_creds()).ok()) continue;
      batch.push_back(std::move(work));
    }
    std::vector<Task> jobs;
    jobs.reserve(batch.size());
    for (const auto& work : batch) {
      // Captures the pointer by value, because the loop variable changes with each turn while the
      // work area stays in place.
      jobs.emplace_back([this, w = work.get()] { SchemaRefreshCB(*w); });
    }
    RunAllOnWriteQueue(std::move(jobs));
    // True whatever the refreshes returned, so a tablet that failed does not cut the walk short.
    return true;
  });
  VORN_DEBUG(Client, "-- Exit RefreshSchemaOnAllTablets -- table %s", name.c_str());
}

}  // namespace vorn::fs
