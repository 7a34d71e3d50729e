// Table administration: admin handles, and the calls made through them on the caller's thread.

#include <cerrno>
#include <optional>
#include <span>
#include <string>

#include "api/table/argument_check.h"
#include "api/table/coldesc_handle.h"
#include "api/table/connection_handle.h"
#include "api/table/mdb.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "client/process_settings.h"
#include "dispatch/vorn_thread_pool.h"
#include "file/names/close.h"
#include "file/paths/door_path.h"
#include "file/paths/path_attributes.h"
#include "file/paths/remove.h"
#include "proto/common.pb.h"
#include "proto/dbserver.pb.h"
#include "security/identity.h"
#include "table/rows/table_admin.h"
#include "table/rows/tablet_retry.h"

namespace vorn::db {
namespace {

using fs::Status;

// The answer of the enabled and object-listing tests for no.
constexpr int32_t kNo = -10001;

// The table of an administration call: its admin handle and the path that its name maps to. The
// connection's user acts for the call while it lasts.
struct AdminTable {
  // Leaves `user` empty: building an AdminTable does not yet change who acts on the thread.
  AdminTable(ZedaZOAdminHandle& handle, std::string mapped)
      : admin(handle), path(std::move(mapped)) {}

  // A reference, not an owner: the admin handle must stay alive for as long as the AdminTable
  // does.
  ZedaZOAdminHandle& admin;
  std::string path;
  // Filled by UseConnectionUser and ended with the AdminTable, so each call keeps its AdminTable
  // in a local that lives until the return. As the last member it is destroyed first, while the
  // path and the handle reference are still there.
  std::optional<fs::ScopedIdentity> user;

  ZedaZOConnectionHandle& connection() const { return *admin.connection; }
  fs::VorClient& client() const { return *admin.cluster; }
};

// Checks the admin handle and the table name and maps the name; EINVAL with its line, on
// `module`, otherwise.
int32_t MapTable(hb_admin_t admin, const char* name, std::optional<AdminTable>* out,
                 fs::Module module = fs::Module::LibTableApi) {
  // Each pair is a condition and the line to write when it holds. Both pointers are tested before
  // the name is mapped or the handle is read.
  if (const int refused = CheckArguments(
          {{admin == nullptr, "admin handle is NULL"}, {name == nullptr, "tableName is NULL"}},
          module)) {
    return refused;
  }
  // The mapping comes from the settings of the process, not from the connection, so the name alone
  // decides the path.
  std::optional<std::string> path = fs::Settings().params.getTablePath(name);
  if (!path) {
    VORN_TRACE_WITH(WriteTrace, module, fs::TraceLevel::kError,
                    "Table %s could not be interpretted as Vorn Table", name);
    return EINVAL;
  }
  // `out` is filled only on this path. Callers rely on that: after a 0 they dereference the
  // optional without testing it.
  out->emplace(*Admin(admin), *std::move(path));
  return 0;
}

// The connection's user, on the calling thread until the call ends, before any table is touched.
void UseConnectionUser(AdminTable& table) { table.user.emplace(table.connection().identity()); }

// Whether what the path names is a table; its id in `fid`.
Status LookupTable(AdminTable& table, fs::Fid* fid, bool* isTable) {
  fs::DoorPath at(fs::Door::kC, table.client(), table.path);
  fs::Result<fs::VorClntFileAttr> attr = fs::lookupattr(at);
  // On failure neither `fid` nor `isTable` is written, so a caller may read them only after an ok
  // status.
  if (!attr.ok()) return attr.status();
  *fid = attr->fid;
  *isTable = attr->type == fs::FTKvstore &&
             (attr->subtype == fs::FSTKvTable || attr->subtype == fs::FSTKvIndexTable);
  return Status::Ok();
}

// Creates the families one by one and stops at the first real failure. With a, b and c, if b fails
// then a stays created and c is not tried. An empty span gives 0.
int32_t CreateFamilies(AdminTable& table, const char* name, const fs::Fid& fid,
                       std::span<const hb_columndesc> families) {
  for (const hb_columndesc family : families) {
    const ZedaZOColDescHandle& descriptor = *ColDesc(family);
    const Status created = fs::apiCommonCreateColumnFamily(
        table.client(), fid, descriptor.name.c_str(), *descriptor.attributes, nullptr);
    // A family that is already there counts as done, so a create that broke off halfway can be
    // repeated: with a in place, a second run passes over it and goes on to b and c.
    if (created.ok() || created == EEXIST) continue;
    VORN_ERROR(LibTableApi, "Failed to create column family on table %s, err: %s%lld)", name,
               created);
    return created.code();
  }
  return 0;
}

// How a change of an open table is told: the module of its lines, the line of its failure, and
// whether the cached schema is read again after it succeeded.
struct TableChange {
  fs::Module module;
  // A plain function pointer, which the lambdas below fit because they capture nothing; that also
  // lets the two constants be constexpr.
  void (*failed)(const char* name, Status error);
  bool refreshSchema;
};

// No schema refresh for families: the next operation opens the table anew, as its cached entry was
// expired before the change.
constexpr TableChange kFamilyChange = {
    fs::Module::LibTableApi,
    [](const char* name, Status error) {
      VORN_ERROR(LibTableApi, "Failed to create column family on table %s, err: %s%lld)", name,
                 error);
    },
    false};

// Writes its lines under MSI instead of LibTableApi, and has the schema read again after the
// change.
constexpr TableChange kOltChange = {fs::Module::MSI,
                                    [](const char* name, Status error) {
                                      VORN_ERROR(MSI, "Failed to set OLT on table %s, err: %s%lld)",
                                                 name, error);
                                    },
                                    true};

// Changes an open table; the cached table goes first, so that the next operation opens it anew
// with the new schema.
template <typename Change>
int32_t ChangeOpenTable(hb_admin_t admin, const char* name, const TableChange& how, Change change) {
  // Runs in a fixed order: map the name, take on the user, expire the cached table, open, change,
  // refresh if asked, close. `change` receives the AdminTable and the fid of the open table and
  // returns a Status, whose code is the answer of the whole call.
  std::optional<AdminTable> table;
  if (const int32_t refused = MapTable(admin, name, &table, how.module)) return refused;
  UseConnectionUser(*table);
  // The cached table is gone even if the open or the change then fails; the cost is that a later
  // operation has to open it again.
  table->connection().expireTable(table->path);
  std::string otherCluster;
  fs::Result<fs::InodeRef> opened =
      fs::apiCommonOpenTable(table->client(), table->path, &otherCluster);
  // Nothing is open yet on this path, so it returns without a close.
  if (!opened.ok()) {
    VORN_TRACE_WITH(WriteTrace, how.module, fs::TraceLevel::kError,
                    "Could not open table %s. err = %s(%lld)", table->path, opened.status());
    return opened.status().code();
  }
  const Status result = change(*table, (*opened)->fid());
  // Exactly one of two things follows the change: a failure is logged through the caller's
  // function, or a success refreshes the schema when `how` asks for it.
  if (!result.ok()) {
    how.failed(name, result);
  } else if (how.refreshSchema) {
    // Has to run before the close below, which takes the open table away from `opened`.
    fs::RefreshSchemaIf(**opened, true);
  }
  // Reached after a failed change too, so the table does not stay open. The error of the close is
  // dropped, so that the caller hears only how the change went.
  fs::Close(*std::move(opened), true).IgnoreError();
  return result.code();
}

// Adding and modifying a family differ only in the `change` they pass.
template <typename Change>
int32_t ChangeFamily(hb_admin_t admin, const char* name, Change change) {
  return ChangeOpenTable(admin, name, kFamilyChange, change);
}

// A yes or no of the connection's cached table, or one of its two setters, and the line that
// tells of its failure.
struct MarkCall {
  // One of `read` and `set` is given and the other is null. Mark looks at `read` alone to decide,
  // so a call without it must have `set`.
  int (ZedaZOConnectionHandle::*read)(std::string_view, bool*);
  int (ZedaZOConnectionHandle::*set)(std::string_view, bool);
  bool value;  // What the setter sets.
  void (*failed)(const char* name, Status error);
};

// Serves both questions and setters. A question gives 0 for yes, kNo for no and the connection's
// error when it could not be answered, so a caller has to tell three outcomes apart.
int32_t Mark(hb_admin_t admin, const char* name, const MarkCall& call) {
  std::optional<AdminTable> table;
  if (const int32_t refused = MapTable(admin, name, &table)) return refused;
  UseConnectionUser(*table);
  bool answer = false;
  ZedaZOConnectionHandle& connection = table->connection();
  // Picks the member by whether `read` is set. A question leaves `value` unused, and a setter
  // leaves `answer` at false.
  const int error = call.read != nullptr ? (connection.*call.read)(table->path, &answer)
                                         : (connection.*call.set)(table->path, call.value);
  if (error != 0) {
    call.failed(name, Status(error));
    return error;
  }
  // A setter has to leave here: its `answer` is still false, and the next line would turn its
  // success into kNo.
  if (call.read == nullptr) return 0;
  // For a disabled table, isTableEnabled succeeds with false and the caller gets -10001, not 0.
  return answer ? 0 : kNo;
}

}  // namespace
}  // namespace vorn::db

using vorn::db::AdminTable;
using vorn::db::CheckArguments;
using vorn::db::ZedaZOAdminHandle;
using vorn::db::ZedaZOConnectionHandle;

extern "C" {

int32_t mdb_admin_create(hb_connection_t connection, hb_admin_t* admin) {
  // Both pointers are tested first, because the connection is dereferenced right after and *admin
  // is written. A refusal leaves *admin as it was.
  if (const int refused = CheckArguments({{connection == nullptr, "connection handle is NULL"},
                                          {admin == nullptr, "admin pointer is NULL"}})) {
    return refused;
  }
  *admin = vorn::db::Connection(connection)->getAdminHandle();
  return 0;
}

// Answers 0 on every path, even for a NULL handle; the outcome goes to the call-back, if one was
// given.
int32_t mdb_admin_destroy(hb_admin_t admin, hb_admin_disconnection_cb callback, void* extra) {
  if (admin == nullptr) {
    VORN_ERROR(LibTableApi, "admin handle is NULL");
    // Called directly on the caller's thread, before this function returns, with nullptr in place
    // of the handle.
    if (callback != nullptr) callback(EINVAL, nullptr, extra);
    return 0;
  }
  ZedaZOAdminHandle& handle = *vorn::db::Admin(admin);
  // A stored call-back is the sign of an earlier destroy. The warning does not stop this one,
  // which goes on and replaces the stored call-back and its data.
  if (handle.destroyCallback != nullptr) {
    VORN_WARN(LibTableApi,
              "An asynchronous disconnect operation is already in progress. The results of this "
              "destroy operation will be non-deterministic");
  }
  // Stored before the handle is queued, since a pool thread may start on it at once and would
  // otherwise find the old values.
  handle.destroyCallback = callback;
  handle.destroyUserData = extra;
  // Waits for room: the destroy must happen, and the caller may not use the handle again.
  handle.connection->adminDestroyQueued();
  // If the pool does not take the handle, the work is done here, on the caller's thread. Once it
  // is queued, this function does not touch the handle again.
  if (!vorn::fs::VornThreadPool::EnqueueHandle(&handle, false)) handle.doWork();
  return 0;
}

int32_t mdb_admin_table_exists(hb_admin_t admin, const char* /*nameSpace*/, const char* name) {
  std::optional<AdminTable> table;
  if (const int32_t refused = vorn::db::MapTable(admin, name, &table)) return refused;
  vorn::db::UseConnectionUser(*table);
  vorn::fs::DoorPath at(vorn::fs::Door::kC, table->client(), table->path);
  // The status of the lookup is the answer: 0 when the path has attributes to give, the lookup's
  // error code otherwise.
  return vorn::fs::lookupattr(at).status().code();
}

int32_t mdb_admin_table_delete(hb_admin_t admin, const char* /*nameSpace*/, const char* name) {
  std::optional<AdminTable> table;
  if (const int32_t refused = vorn::db::MapTable(admin, name, &table)) return refused;
  vorn::db::UseConnectionUser(*table);
  vorn::fs::Fid fid;
  bool isTable = false;
  // A failed lookup, for a missing path for instance, ends the call before the cached table or the
  // path is changed.
  if (const vorn::fs::Status found = vorn::db::LookupTable(*table, &fid, &isTable); !found.ok()) {
    return found.code();
  }
  // Only a table goes: a file or an empty directory at the mapped path stays.
  if (!isTable) return MDB_REFUSE("%s is not a table", table->path);
  // Drops the connection's cached table before the path is removed, so that the cache does not
  // hold on to a table that is going away.
  table->connection().expireTable(table->path);
  vorn::fs::DoorPath at(vorn::fs::Door::kC, table->client(), table->path);
  return vorn::fs::remove(at, false).code();
}

int32_t mdb_admin_table_expire(hb_admin_t admin, const char* /*nameSpace*/, const char* name) {
  std::optional<AdminTable> table;
  if (const int32_t refused = vorn::db::MapTable(admin, name, &table)) return refused;
  // Touches only the connection's own cache, so the connection's user is not taken on here as in
  // the calls that reach the file system.
  table->connection().expireTable(table->path);
  return 0;
}

// Can be repeated: if the table is there already, its fid is looked up and the families are still
// created, with existing ones passed over. Running it twice with the same families can therefore
// give 0 both times. A table made here stays even if one of its families then fails.
int32_t mdb_admin_table_create(hb_admin_t admin, const char* /*nameSpace*/, const char* name,
                               hb_columndesc families[], size_t count) {
  std::optional<AdminTable> table;
  if (const int32_t refused = vorn::db::MapTable(admin, name, &table)) return refused;
  vorn::db::UseConnectionUser(*table);
  // Mode 0644 lets the owner read and write and everyone else read.
  vorn::fs::Result<vorn::fs::Fid> created =
      vorn::fs::apiCommonCreateTable(table->client(), table->path, {.mode = 0644});
  vorn::fs::Fid fid;
  if (created.ok()) {
    fid = *created;
  } else if (created.status() == EEXIST) {
    bool isTable = false;
    const vorn::fs::Status found = vorn::db::LookupTable(*table, &fid, &isTable);
    if (!found.ok() || fid.cid == 0) {
      VORN_ERROR(LibTableApi, "CreateTable lookup table attr failed with error: %s(%lld)", found);
      // A table without a container cannot take families.
      return found.ok() ? EINVAL : found.code();
    }
  } else {
    VORN_ERROR(LibTableApi, "CreateTable failed with error: %s(%lld)", created.status());
    return created.status().code();
  }
  // A NULL array counts as no families whatever `count` says: NULL with 3 gives an empty span and
  // the answer 0.
  return vorn::db::CreateFamilies(*table, name, fid, {families, families == nullptr ? 0 : count});
}

// Unlike in mdb_admin_table_create, a family that already exists is a failure here: EEXIST is
// logged and returned.
int32_t mdb_admin_table_add_column_family(hb_admin_t admin, const char* /*nameSpace*/,
                                          const char* name, hb_columndesc family) {
  return vorn::db::ChangeFamily(admin, name, [family](AdminTable& table, const vorn::fs::Fid& fid) {
    const vorn::db::ZedaZOColDescHandle& descriptor = *vorn::db::ColDesc(family);
    return vorn::fs::apiCommonCreateColumnFamily(table.client(), fid, descriptor.name.c_str(),
                                                 *descriptor.attributes, nullptr);
  });
}

// The descriptor is read inside the lambda, once the table is open, so the handle must stay valid
// until this call returns.
int32_t mdb_admin_table_modify_column_family(hb_admin_t admin, const char* /*nameSpace*/,
                                             const char* name, hb_columndesc family) {
  return vorn::db::ChangeFamily(admin, name, [family](AdminTable& table, const vorn::fs::Fid& fid) {
    const vorn::db::ZedaZOColDescHandle& descriptor = *vorn::db::ColDesc(family);
    return vorn::fs::apiCommonModifyColumnFamily(table.client(), fid, descriptor.name.c_str(),
                                                 *descriptor.attributes, 0, nullptr);
  });
}

// Gives 0 for an enabled table and kNo for one that is not. The false in the call is only a filler
// for `value`, which questions do not use.
int32_t mdb_admin_table_enabled(hb_admin_t admin, const char* /*nameSpace*/, const char* name) {
  return vorn::db::Mark(admin, name,
                        {&ZedaZOConnectionHandle::isTableEnabled, nullptr, false,
                         [](const char* table, vorn::fs::Status error) {
                           VORN_ERROR(LibTableApi, "Could not check if table %s is enabled: %s(%d)",
                                      table, error);
                         }});
}

// The same setter as in mdb_admin_table_enable, with false as the value to set.
int32_t mdb_admin_table_disable(hb_admin_t admin, const char* /*nameSpace*/, const char* name) {
  return vorn::db::Mark(admin, name,
                        {nullptr, &ZedaZOConnectionHandle::setTableEnabled, false,
                         [](const char* table, vorn::fs::Status error) {
                           VORN_ERROR(LibTableApi, "Could not disable table %s: %s(%d)", table,
                                      error);
                         }});
}

int32_t mdb_admin_table_enable(hb_admin_t admin, const char* /*nameSpace*/, const char* name) {
  return vorn::db::Mark(admin, name,
                        {nullptr, &ZedaZOConnectionHandle::setTableEnabled, true,
                         [](const char* table, vorn::fs::Status error) {
                           VORN_ERROR(LibTableApi, "Could not enable table %s: %s(%d)", table,
                                      error);
                         }});
}

// Another question through Mark, so 0 means yes and kNo means no.
int32_t mdb_admin_table_isolt(hb_admin_t admin, const char* /*nameSpace*/, const char* name) {
  return vorn::db::Mark(admin, name,
                        {&ZedaZOConnectionHandle::isOLT, nullptr, false,
                         [](const char* table, vorn::fs::Status error) {
                           VORN_ERROR(LibTableApi, "Could not check if table %s is OLT: %s(%d)",
                                      table, error);
                         }});
}

// Goes through ChangeOpenTable instead of Mark, since the attribute is changed on the open table
// through its fid and not by a setter of the connection.
int32_t mdb_admin_table_set_as_olt(hb_admin_t admin, const char* /*nameSpace*/, const char* name) {
  return vorn::db::ChangeOpenTable(
      admin, name, vorn::db::kOltChange, [](AdminTable& table, const vorn::fs::Fid& fid) {
        return vorn::fs::apiCommonModifyTableAttrOLT(table.client(), fid, nullptr);
      });
}

}  // extern "C"
