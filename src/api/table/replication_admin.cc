// The replication commands: each checks its arguments on the caller's thread and queues one
// request on the admin handle; a pool worker runs it and calls back.

#include <cerrno>
#include <initializer_list>
#include <new>

#include "api/table/argument_check.h"
#include "api/table/connection_handle.h"
#include "api/table/mdb.h"
#include "api/table/replication_handle.h"
#include "base/trace.h"

namespace vorn::db {
namespace {

constexpr int32_t kInFlight = -10031;
constexpr int32_t kMultiMasterWithExistingReplica = -10034;

void QueueFull() {
  VORN_ERROR(LibTableApi, "The queue of the table worker pool is full; the request is not sent");
}

// Refuses a descriptor operation at once, through the call-back given with it: the descriptor's
// own fields are left alone, an operation in flight among them.
int32_t AnswerDescriptor(hb_repl_desc_cb callback, hb_admin_t admin, hb_repl_t repl, void* extra,
                         int32_t error) {
  callback(error, admin, repl, extra);
  return 0;
}

int32_t SubmitDescriptor(hb_admin_t admin, hb_repl_t repl, hb_repl_desc_cb callback, void* extra,
                         ZedaZOReplHandle::Kind kind, const char* busyText) {
  if (callback == nullptr) return MDB_REFUSE("callback is NULL");
  const auto refuse = [&](int32_t error) {
    return AnswerDescriptor(callback, admin, repl, extra, error);
  };
  if (admin == nullptr) return refuse(MDB_REFUSE("admin handle is NULL"));
  if (repl == nullptr) return refuse(MDB_REFUSE("replication handle is NULL"));
  ZedaZOReplHandle& handle = *Repl(repl);
  if (handle.srcTable == nullptr) return refuse(MDB_REFUSE("src table is NULL"));
  if (handle.replicaTable == nullptr) return refuse(MDB_REFUSE("replica table is NULL"));
  if (kind == ZedaZOReplHandle::kAutoSetup && handle.multiMaster.value &&
      handle.useExistingReplica.value) {
    VORN_ERROR(LibTableApi, "cannot use multi-master option with pre-existing replica table");
    return refuse(kMultiMasterWithExistingReplica);
  }
  if (handle.inFlight) {
    VORN_ERROR(LibTableApi, "%s", busyText);
    return refuse(kInFlight);
  }
  handle.adminHandle = Admin(admin);
  handle.kind = kind;
  handle.descCallback = callback;
  handle.userData = extra;
  handle.inFlight = true;
  if (!Admin(admin)->enqueueRepl(&handle)) {
    handle.inFlight = false;
    QueueFull();
    return refuse(ENOBUFS);
  }
  return 0;
}

// A path that an entry point must be given, and the line that refuses its absence.
struct NeededPath {
  const char* path;
  const char* missing;
};

// Checks the admin handle and the paths, then makes a request handle of the entry point's own,
// has `fill` set what is particular to it and queues it. Every refusal goes to `refuse`, which
// calls back; a handle that the queue refuses is deleted.
template <typename Refuse, typename Fill>
int32_t SubmitRequest(hb_admin_t admin, std::initializer_list<NeededPath> paths,
                      ZedaZOReplHandle::Kind kind, void* extra, const char* allocationText,
                      Refuse refuse, Fill fill) {
  if (admin == nullptr) return refuse(MDB_REFUSE("admin handle is NULL"));
  for (const NeededPath& needed : paths) {
    if (needed.path == nullptr) return refuse(MDB_REFUSE("%s", needed.missing));
  }
  auto* request = new (std::nothrow) ZedaZOReplHandle();
  if (request == nullptr) {
    VORN_ERROR(LibTableApi, "%s", allocationText);
    return refuse(ENOMEM);
  }
  request->adminHandle = Admin(admin);
  request->kind = kind;
  request->userData = extra;
  fill(*request);
  if (Admin(admin)->enqueueRepl(request)) return 0;
  QueueFull();
  delete request;
  return refuse(ENOBUFS);
}

int32_t SubmitPaths(hb_admin_t admin, const char* source, const char* replica,
                    hb_repl_path_cb callback, void* extra, ZedaZOReplHandle::Kind kind,
                    const char* allocationText) {
  if (callback == nullptr) return MDB_REFUSE("callback is NULL");
  return SubmitRequest(
      admin, {{source, "source table is NULL"}, {replica, "replica table is NULL"}}, kind, extra,
      allocationText,
      [&](int32_t error) {
        callback(error, admin, source, replica, extra);
        return 0;
      },
      [&](ZedaZOReplHandle& request) {
        request.srcTable = source;
        request.srcTableSet = true;
        request.replicaTable = replica;
        request.replicaTableSet = true;
        request.pathCallback = callback;
      });
}

}  // namespace
}  // namespace vorn::db

using vorn::db::ZedaZOReplHandle;

extern "C" {

int32_t mdb_admin_repl_add_replica(hb_admin_t admin, hb_repl_t repl, hb_repl_desc_cb callback,
                                   void* extra) {
  return vorn::db::SubmitDescriptor(admin, repl, callback, extra, ZedaZOReplHandle::kAddReplica,
                                    "add replica not finished");
}

int32_t mdb_admin_repl_auto_setup(hb_admin_t admin, hb_repl_t repl, hb_repl_desc_cb callback,
                                  void* extra) {
  return vorn::db::SubmitDescriptor(admin, repl, callback, extra, ZedaZOReplHandle::kAutoSetup,
                                    "replication autosetup not finished");
}

int32_t mdb_admin_repl_edit_replica(hb_admin_t admin, hb_repl_t repl, hb_repl_desc_cb callback,
                                    void* extra) {
  return vorn::db::SubmitDescriptor(admin, repl, callback, extra, ZedaZOReplHandle::kEditReplica,
                                    "edit replica not finished");
}

int32_t mdb_admin_repl_add_upstream(hb_admin_t admin, const char* source, const char* replica,
                                    hb_repl_path_cb callback, void* extra) {
  return vorn::db::SubmitPaths(admin, source, replica, callback, extra,
                               ZedaZOReplHandle::kAddUpstream,
                               "memory allocation failed for add upstream");
}

int32_t mdb_admin_repl_remove_replica(hb_admin_t admin, const char* source, const char* replica,
                                      hb_repl_path_cb callback, void* extra) {
  return vorn::db::SubmitPaths(admin, source, replica, callback, extra,
                               ZedaZOReplHandle::kRemoveReplica,
                               "memory allocation failed for remove replica");
}

int32_t mdb_admin_repl_remove_upstream(hb_admin_t admin, const char* source, const char* replica,
                                       hb_repl_path_cb callback, void* extra) {
  return vorn::db::SubmitPaths(admin, source, replica, callback, extra,
                               ZedaZOReplHandle::kRemoveUpstream,
                               "memory allocation failed for remove upstream");
}

int32_t mdb_admin_repl_pause_replica(hb_admin_t admin, const char* source, const char* replica,
                                     hb_repl_path_cb callback, void* extra) {
  return vorn::db::SubmitPaths(admin, source, replica, callback, extra,
                               ZedaZOReplHandle::kPauseReplica,
                               "memory allocation failed for pause replica");
}

int32_t mdb_admin_repl_resume_replica(hb_admin_t admin, const char* source, const char* replica,
                                      hb_repl_path_cb callback, void* extra) {
  return vorn::db::SubmitPaths(admin, source, replica, callback, extra,
                               ZedaZOReplHandle::kResumeReplica,
                               "memory allocation failed for resume replica");
}

int32_t mdb_admin_repl_list_replica(hb_admin_t admin, const char* table, int32_t refreshNow,
                                    hb_repl_list_replica_cb callback, void* extra) {
  if (callback == nullptr) return MDB_REFUSE("callback is NULL");
  const bool refresh = static_cast<uint8_t>(refreshNow) != 0;
  return vorn::db::SubmitRequest(
      admin, {{table, "source table is NULL"}}, ZedaZOReplHandle::kListReplicas, extra,
      "memory allocation failed for list replica",
      [&](int32_t error) {
        callback(error, admin, table, nullptr, refresh, extra);
        return 0;
      },
      [&](ZedaZOReplHandle& request) {
        request.srcTable = table;
        request.srcTableSet = true;
        request.refreshNow = {.value = refresh, .set = true};
        request.replicaListCallback = callback;
      });
}

int32_t mdb_admin_repl_list_upstream(hb_admin_t admin, const char* table,
                                     hb_repl_list_upstream_cb callback, void* extra) {
  if (callback == nullptr) return MDB_REFUSE("callback is NULL");
  return vorn::db::SubmitRequest(
      admin, {{table, "replica table is NULL"}}, ZedaZOReplHandle::kListUpstreams, extra,
      "memory allocation failed for list upstream",
      [&](int32_t error) {
        callback(error, admin, table, nullptr, extra);
        return 0;
      },
      [&](ZedaZOReplHandle& request) {
        request.replicaTable = table;
        request.replicaTableSet = true;
        request.upstreamListCallback = callback;
      });
}

}  // extern "C"
