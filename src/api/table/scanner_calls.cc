// Scanners.

#include <string_view>

#include "api/table/argument_check.h"
#include "api/table/client_handle.h"
#include "api/table/constraint_setters.h"
#include "api/table/mdb.h"
#include "api/table/scan_handle.h"
#include "table/scan/scanner.h"
#include "vorn/table_host.h"

using namespace vorn::db;

namespace {

constexpr const char* kStarted = "Cannot modify the scanner object after scan has started.";

// The checks of every setter: the handle, the setter's own, then whether the scan has started.
int CheckSetter(hb_scanner_t scanner, std::initializer_list<ArgumentCheck> own) {
  // The three checks run one after another because the last reads through the handle, which must
  // be known not to be null. A null table name on a started scan is thus reported as the null
  // name.
  if (const int refused = CheckArguments({{scanner == nullptr, "scanner handle is NULL"}})) {
    return refused;
  }
  if (const int refused = CheckArguments(own)) return refused;
  return CheckArguments({{Scan(scanner)->started, kStarted}});
}

// Makes a view, not a copy. The buffers of names and row keys that the setters store must stay in
// place for as long as the scan uses them.
std::string_view Text(const void* bytes, size_t len) {
  return {static_cast<const char*>(bytes), len};
}

}  // namespace

// Makes only the local handle. The table is opened and the server's scanner made by the first next
// call, so errors in the table name show up there.
int32_t mdb_scanner_create(hb_client_t client, hb_scanner_t* scanner) {
  if (const int refused = CheckArguments({{client == nullptr, "client handle is NULL"},
                                          {scanner == nullptr, "scanner pointer is NULL"}})) {
    return refused;
  }
  *scanner = new ZedaZOScanHandle(Client(client));
  return 0;
}

int32_t mdb_scanner_set_table(hb_scanner_t scanner, const char* table, size_t table_len) {
  if (const int refused = CheckSetter(scanner, {{table == nullptr, "table name is NULL"},
                                                {table_len == 0, "table name len is 0"}})) {
    return refused;
  }
  // The name is neither mapped nor looked up here; prepare() does both.
  Scan(scanner)->request.tableName = Text(table, table_len);
  return 0;
}

int32_t mdb_scanner_set_namespace(hb_scanner_t scanner, const char* name_space,
                                  size_t name_space_len) {
  if (const int refused =
          CheckSetter(scanner, {{name_space == nullptr, "namespace is NULL"},
                                {name_space_len == 0, "namespace name len is 0"}})) {
    return refused;
  }
  Scan(scanner)->request.tableNamespace = Text(name_space, name_space_len);
  return 0;
}

int32_t mdb_scanner_set_start_row(hb_scanner_t scanner, const byte_t* start_row,
                                  size_t start_row_len) {
  if (const int refused = CheckSetter(scanner, {{start_row == nullptr, "start row is NULL"},
                                                {start_row_len == 0, "start row len is 0"}})) {
    return refused;
  }
  // An empty key is refused, so the start stays an empty view unless this call succeeds.
  Scan(scanner)->request.startRow = Text(start_row, start_row_len);
  return 0;
}

int32_t mdb_scanner_set_end_row(hb_scanner_t scanner, const byte_t* end_row, size_t end_row_len) {
  if (const int refused = CheckSetter(scanner, {{end_row == nullptr, "stop row is NULL"},
                                                {end_row_len == 0, "stop row len is 0"}})) {
    return refused;
  }
  Scan(scanner)->request.endRow = Text(end_row, end_row_len);
  return 0;
}

int32_t mdb_scanner_set_num_versions(hb_scanner_t scanner, int32_t num_versions) {
  if (const int refused = CheckSetter(scanner, {})) return refused;
  SetVersions(Scan(scanner)->request.rowConstraint, num_versions);
  return 0;
}

int32_t mdb_scanner_set_num_max_rows(hb_scanner_t scanner, int32_t num_max_rows) {
  if (const int refused = CheckSetter(scanner, {})) return refused;
  // Stored as given, with no range check. The limit is applied when a batch is made: 500 still
  // gives batches of at most 100 rows, and 0 gives batches without rows.
  Scan(scanner)->request.rowsPerBatch = num_max_rows;
  return 0;
}

int32_t mdb_scanner_set_filter(hb_scanner_t scanner, const char* filter, int32_t filter_len) {
  if (const int refused = CheckSetter(scanner, {})) return refused;
  // Null and empty texts are refused inside setFilter, after it has dropped the earlier filter.
  return Scan(scanner)->request.setFilter(filter, filter_len);
}

int32_t mdb_scanner_add_column(hb_scanner_t scanner, const byte_t* family, size_t family_len,
                               const byte_t* qualifier, size_t qualifier_len) {
  // Only the family must be present; the qualifier goes on to AddColumn unchecked, null or not.
  if (const int refused = CheckSetter(scanner, {{family == nullptr, "family is NULL"}})) {
    return refused;
  }
  AddColumn(Scan(scanner)->request.rowConstraint, family, family_len, qualifier, qualifier_len);
  return 0;
}

int32_t mdb_scanner_set_timestamp(hb_scanner_t scanner, int64_t ts) {
  if (const int refused = CheckSetter(scanner, {{ts < 0, "timestamp cannot be negative"}})) {
    return refused;
  }
  return SetTimestamp(Scan(scanner)->request.rowConstraint, ts);
}

int32_t mdb_scanner_set_timerange(hb_scanner_t scanner, int64_t min_ts, int64_t max_ts) {
  // The range needs a maximum above the minimum: 5 to 5 is refused, 5 to 6 passes.
  if (const int refused =
          CheckSetter(scanner, {{min_ts < 0, "min timestamp cannot be negative"},
                                {max_ts < 0, "max timestamp cannot be negative"},
                                {max_ts <= min_ts, "max timestamp cannot be <= min timestamp"}})) {
    return refused;
  }
  return SetTimeRange(Scan(scanner)->request.rowConstraint, min_ts, max_ts, /*ordered=*/true);
}

int32_t mdb_scanner_set_next_row(hb_scanner_t scanner, const byte_t* next_row,
                                 size_t next_row_len) {
  // Does not use CheckSetter, since this call is meant for a scan that has started. It needs the
  // server's scanner, which exists only once a next call has prepared the handle.
  if (const int refused = CheckArguments({{scanner == nullptr, "scanner handle is NULL"},
                                          {next_row == nullptr, "next row is NULL"},
                                          {next_row_len == 0, "next row len is 0"}})) {
    return refused;
  }
  ZedaZOScanHandle& handle = *Scan(scanner);
  if (const int refused =
          CheckArguments({{handle.scanner == nullptr, "scanner in scanner handle is NULL"}})) {
    return refused;
  }
  handle.scanner->SetNextRowLocked(Text(next_row, next_row_len));
  return 0;
}

namespace {

// The steps of both roads' next: `queue` hands the prepared, started handle over.
template <typename Queue>
int32_t Next(hb_scanner_t scanner, hb_scanner_cb callback, void* extra, Queue queue) {
  // The only refusal that is returned, as there is no call-back to tell. Every other failure goes
  // to the call-back on the caller's own thread, and the function returns 0.
  if (const int refused = CheckArguments({{callback == nullptr, "callback is NULL"}})) {
    return refused;
  }
  if (scanner == nullptr) {
    callback(MDB_REFUSE("scanner handle is NULL"), nullptr, nullptr, 0, extra);
    return 0;
  }
  ZedaZOScanHandle& handle = *Scan(scanner);
  // A second request would overwrite the call-back and user data that the outstanding one still
  // needs.
  if (handle.busy()) {
    callback(MDB_REFUSE("An asynchronous operation is already in progress."), scanner, nullptr, 0,
             extra);
    return 0;
  }
  // Only the first batch pays for opening the table, on the caller's thread. Later batches find
  // `table` set and go straight to the queue.
  if (handle.table == nullptr) {
    if (const int err = handle.prepare(); err != 0) {
      callback(err, scanner, nullptr, 0, extra);
      return 0;
    }
  }
  // The call-back and user data must be in place before the handle is queued, because the worker
  // picks a batch or the close by looking at nextCallback.
  handle.nextCallback = callback;
  handle.userData = extra;
  handle.destroyCallback = nullptr;
  // Set before the hand-over, because after a successful one the handle may already be delivered
  // and destroyed on another thread. The old value is kept for a refused send, where the handle is
  // still this thread's own.
  const bool wasStarted = std::exchange(handle.started, true);
  if (!queue(handle)) {
    handle.started = wasStarted;
    // Cleared before the call-back runs, so that busy() is false and the call-back may try again.
    handle.nextCallback = nullptr;
    callback(ENOBUFS, scanner, nullptr, 0, extra);
  }
  return 0;
}

// The steps of both roads' destroy; `queue` hands the handle over, or closes it at once.
template <typename Queue>
int32_t Destroy(hb_scanner_t scanner, hb_scanner_destroy_cb callback, void* extra, Queue queue) {
  if (scanner == nullptr) {
    const int refused = MDB_REFUSE("scanner handle is NULL");
    if (callback != nullptr) callback(refused, nullptr, extra);
    return 0;
  }
  ZedaZOScanHandle& handle = *Scan(scanner);
  // A busy scanner is not destroyed. The call-back gets EINVAL, the handle lives on, and the
  // caller has to destroy it again later.
  if (handle.busy()) {
    VORN_WARN(LibTableApi, "An asynchronous operation is already in progress.");
    if (callback != nullptr) callback(EINVAL, scanner, extra);
    return 0;
  }
  // The null is what makes the worker close the scanner rather than fetch a batch.
  handle.nextCallback = nullptr;
  handle.destroyCallback = callback;
  handle.userData = extra;
  // The handle may be deleted by the time this returns, so nothing of it is read afterwards.
  queue(handle);
  return 0;
}

}  // namespace

int32_t mdb_scanner_next(hb_scanner_t scanner, hb_scanner_cb callback, void* extra) {
  // Without waiting, a full queue makes the hand-over return false, which Next turns into ENOBUFS.
  return Next(scanner, callback, extra, [](ZedaZOScanHandle& handle) {
    handle.oldRoad = false;
    return handle.clientHandle->enqueueAsyncOp(&handle, /*dontWait=*/true);
  });
}

int32_t mdb_scanner_destroy(hb_scanner_t scanner, hb_scanner_destroy_cb callback, void* extra) {
  return Destroy(scanner, callback, extra, [](ZedaZOScanHandle& handle) {
    handle.oldRoad = false;
    // Waits for room instead of giving up, so the result is not looked at.
    handle.clientHandle->enqueueAsyncOp(&handle, /*dontWait=*/false);
  });
}

namespace vorn::db {

int32_t mdb_scanner_next_old(hb_scanner_t scanner, hb_scanner_cb callback, void* extra) {
  // The flag sends the whole step to doWork and makes processWork return at once. It is written
  // again on each send, before the handle is queued.
  return Next(scanner, callback, extra, [](ZedaZOScanHandle& handle) {
    handle.oldRoad = true;
    return handle.clientHandle->enqueueOperation(&handle, /*isMutation=*/false);
  });
}

int32_t mdb_scanner_destroy_old(hb_scanner_t scanner, hb_scanner_destroy_cb callback, void* extra) {
  return Destroy(scanner, callback, extra, [](ZedaZOScanHandle& handle) {
    handle.oldRoad = true;
    // A refused close is done on the caller's thread, so the handle is freed either way and the
    // call-back still runs.
    if (!handle.clientHandle->enqueueOperation(&handle, /*isMutation=*/false)) {
      handle.destroySync();
    }
  });
}

}  // namespace vorn::db
