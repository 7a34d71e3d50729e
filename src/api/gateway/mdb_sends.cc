// The Mdb wrappers that send, and their completions. Each completion fills the gateway's work
// area, makes the one up-call of its table, and only then destroys the results and the
// operation, so that every pointer it hands over lasts through the up-call.

#include <cstddef>
#include <span>
#include <vector>

#include "api/gateway/mdb_calls.h"

using namespace vorn::fs;

namespace {

// A row record of a result; none (no key, no cells) for a null one.
GniMdbRow RowOf(hb_result_t result) {
  GniMdbRow row{};
  if (result == nullptr) return row;
  size_t keyLen = 0;
  size_t cells = 0;
  if (mdb_result_get_key(result, &row.key, &keyLen) == 0) row.keyLen = keyLen;
  if (mdb_result_get_cells(result, &row.cells, &cells) == 0) row.cellCount = cells;
  return row;
}

// The rows of a get, a multi-get or a scan, with the schema version of the first result there is.
void Deliver(GniMdbResultsWA* area, std::span<const hb_result_t> results,
             std::vector<GniMdbRow>* rows) {
  area->count = 0;
  if (results.empty()) return;
  bool versioned = false;
  for (const hb_result_t result : results) {
    rows->push_back(RowOf(result));
    if (result != nullptr && !versioned) {
      versioned = mdb_result_get_schemavn(result, &area->schemaVersion) == 0;
    }
  }
  area->results = rows->data();
  area->count = static_cast<int32_t>(rows->size());
}

void DestroyAll(std::span<const hb_result_t> results) {
  for (const hb_result_t result : results) {
    if (result != nullptr) mdb_result_destroy(result);
  }
}

void MutationDone(int32_t err, hb_client_t, hb_mutation_t mutation, hb_result_t result, void* arg) {
  auto* area = static_cast<GniMdbResultsWA*>(arg);
  area->count = 0;
  if (err == 0 && result != nullptr) mdb_result_get_schemavn(result, &area->schemaVersion);
  UpCallOf(gniMdbCalls)(area->hostContext, err);
  if (result != nullptr) mdb_result_destroy(result);
  mdb_mutation_destroy(mutation);
}

// A get that the table interface completes without a result delivers no row.
void GetDone(int32_t err, hb_client_t, hb_get_t get, hb_result_t result, void* arg) {
  auto* area = static_cast<GniMdbResultsWA*>(arg);
  std::vector<GniMdbRow> rows;
  const std::span<const hb_result_t> delivered =
      err == 0 && result != nullptr ? std::span(&result, 1) : std::span<const hb_result_t>();
  Deliver(area, delivered, &rows);
  UpCallOf(gniMdbCalls)(area->hostContext, err);
  if (result != nullptr) mdb_result_destroy(result);
  mdb_get_destroy(get);
}

// Only a multi-get that succeeded delivers one result, or none, for each of its rows.
void MultiGetDone(int32_t err, hb_client_t, hb_multiget_t multiget, hb_result_t* results,
                  void* arg) {
  auto* area = static_cast<GniMdbResultsWA*>(arg);
  std::vector<GniMdbRow> rows;
  const std::span<const hb_result_t> delivered =
      err == 0 && results != nullptr ? std::span(results, mdb_multiget_get_batch_size(multiget))
                                     : std::span<const hb_result_t>();
  Deliver(area, delivered, &rows);
  UpCallOf(gniMdbCalls)(area->hostContext, err);
  DestroyAll(delivered);
  mdb_multiget_destroy(multiget);
}

void ScanDone(int32_t err, hb_scanner_t, hb_result_t* results, size_t count, void* arg) {
  auto* area = static_cast<GniMdbResultsWA*>(arg);
  std::vector<GniMdbRow> rows;
  const std::span<const hb_result_t> delivered =
      results != nullptr ? std::span(results, count) : std::span<const hb_result_t>();
  Deliver(area, err == 0 ? delivered : std::span<const hb_result_t>(), &rows);
  UpCallOf(gniMdbCalls)(area->hostContext, err);
  DestroyAll(delivered);
}

// An index put without a generated version id delivers none.
void IndexPutDone(int32_t err, hb_client_t, hb_mutation_t mutation, hb_result_t result, void* arg) {
  auto* area = static_cast<GniMsiPutResultWA*>(arg);
  area->versionId = nullptr;
  area->versionIdLen = 0;
  if (err == 0 && result != nullptr) {
    size_t length = 0;
    err = mdb_result_get_versionid(result, &area->versionId, &length);
    area->versionIdLen = err == 0 ? length : 0;
    if (err != 0) area->versionId = nullptr;
    mdb_result_get_schemavn(result, &area->schemaVersion);
  }
  UpCallOf(gniMdbMsiCalls)(area->hostContext, err);
  if (result != nullptr) mdb_result_destroy(result);
  mdb_mutation_destroy(mutation);
}

}  // namespace

extern "C" {

int32_t MdbPutSend(uint64_t client, uint64_t put, void* hostContext, GniMdbResultsWA* results) {
  return Send(gniMdbCalls, results, hostContext, [&](void* area) {
    return mdb_mutation_send(FromHandle<hb_client_t>(client), FromHandle<hb_put_t>(put),
                             MutationDone, area);
  });
}

int32_t MdbDeleteSend(uint64_t client, uint64_t del, void* hostContext, GniMdbResultsWA* results) {
  return MdbPutSend(client, del, hostContext, results);
}

int32_t MdbGetSend(uint64_t client, uint64_t get, void* hostContext, GniMdbResultsWA* results) {
  return Send(gniMdbCalls, results, hostContext, [&](void* area) {
    return mdb_get_send(FromHandle<hb_client_t>(client), FromHandle<hb_get_t>(get), GetDone, area);
  });
}

int32_t MdbMultiGetSend(uint64_t client, uint64_t multiget, void* hostContext,
                        GniMdbResultsWA* results) {
  return Send(gniMdbCalls, results, hostContext, [&](void* area) {
    return mdb_multiget_send(FromHandle<hb_client_t>(client), FromHandle<hb_multiget_t>(multiget),
                             MultiGetDone, area);
  });
}

int32_t MdbScannerNext(uint64_t scanner, void* hostContext, GniMdbResultsWA* results) {
  return Send(gniMdbCalls, results, hostContext, [&](void* area) {
    return mdb_scanner_next(FromHandle<hb_scanner_t>(scanner), ScanDone, area);
  });
}

int32_t MdbMsiPutSend(uint64_t client, uint64_t put, GniMsiPutResultWA* result, void* hostContext) {
  return Send(gniMdbMsiCalls, result, hostContext, [&](void* area) {
    return mdb_mutation_send(FromHandle<hb_client_t>(client), FromHandle<hb_put_t>(put),
                             IndexPutDone, area);
  });
}

}  // extern "C"
