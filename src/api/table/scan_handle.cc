/*
 * Runs one scan for a client handle, batch by batch, and then its close. A set nextCallback means
 * the step is a batch, a null one means it is the close. On the asynchronous road processWork
 * sends the step, ScanCB records the status and passes the handle to the high-priority pool, and
 * doWork delivers the rows. On the blocking road doWork runs the whole step on its worker. Both
 * roads share results_, returned_ and stepError without a lock, so only one step may be
 * outstanding. The close ends by deleting the handle.
 */
#include "api/table/scan_handle.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>

#include "api/table/client_handle.h"
#include "api/table/connection_handle.h"
#include "api/table/result_handle.h"
#include "api/table/send.h"
#include "base/clock.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "dispatch/vorn_thread_pool.h"
#include "table/filter/filter_serializer.h"
#include "table/rows/c_result.h"
#include "table/rows/scan_work_area.h"
#include "table/rows/scans.h"

namespace vorn::db {
namespace {

constexpr uint32_t kMaxBatchRows = 100;
constexpr int kNoScanner = -10000;
constexpr int64_t kEagainQuietMs = 60000;
constexpr int kEagainBurst = 100;

// EAGAIN is common while tablets move: one line, then a summary at most once a minute or once
// a hundred. Lost updates only move the next summary.
std::atomic<int64_t> g_eagainNotedMs{0};
std::atomic<uint16_t> g_eagainCount{0};

void TraceEagain(std::string_view table) {
  const int64_t now = vorn::fs::Clock::NowMs();
  if (g_eagainNotedMs == 0) {
    VORN_INFO(LibTableApi, "Failed to scan rows of table %s. err=%s(%d)\n", table,
              vorn::fs::ErrorText(EAGAIN), EAGAIN);
    g_eagainNotedMs = now;
    return;
  }
  // The hit that printed the first line is not counted. After it a summary comes with the 101st
  // hit, or with the first hit more than 60000 ms after the last line: noted at 1000, a hit at
  // 61000 is only counted and one at 61001 prints.
  const int count = ++g_eagainCount;
  if (now - g_eagainNotedMs > kEagainQuietMs || count > kEagainBurst) {
    VORN_INFO(LibTableApi, "Failed to scan rows of table %s. err=%s(%d) hit %d times\n", table,
              vorn::fs::ErrorText(EAGAIN), EAGAIN, count);
    g_eagainNotedMs = now;
    g_eagainCount = 0;
  }
}

}  // namespace

VornCScan::VornCScan() = default;
// Defined here because the header only declares FilterSerializer, and unique_ptr cannot delete an
// incomplete type.
VornCScan::~VornCScan() = default;

vorn::fs::FilterMsg* VornCScan::getFilterMsg() {
  if (filter == nullptr || filter->topFilter() == nullptr) return nullptr;
  return filter->getFilterMsg();
}

void VornCScan::releaseFilterMsg(vorn::fs::FilterMsg* message) {
  // The message is only tested for null; the release goes to the serializer, so the filter must
  // not be replaced between the two calls.
  if (message != nullptr && filter != nullptr) filter->releaseFilterMsg();
}

int VornCScan::setFilter(const char* text, int32_t length) {
  // Dropped before the checks, so that a refused text does not leave the previous filter in force.
  filter.reset();
  if (text == nullptr || length <= 0) {
    VORN_ERROR(LibTableApi, "Could not serialize filter string");
    return EINVAL;
  }
  auto made = std::make_unique<vorn::fs::FilterSerializer>(
      std::string_view(text, static_cast<size_t>(length)));
  if (made->parseFilter() == nullptr) {
    VORN_ERROR(LibTableApi, "Could not serialize filter string");
    return EINVAL;
  }
  filter = std::move(made);
  return 0;
}

ZedaZOScanHandle::ZedaZOScanHandle(ZedaZOClientHandle* client)
    : ZedaZOOpHandle(kScanOperation), wa_(std::make_unique<vorn::fs::ClientScanWA_>()) {
  clientHandle = client;
}

ZedaZOScanHandle::~ZedaZOScanHandle() {
  for (vorn::fs::ApiCommonResult* result : results_) delete result;
}

// Next() prepares only while `table` is null. A failure after the open must therefore put it back
// to null, or a later batch would go ahead without a scanner.
int ZedaZOScanHandle::prepare() {
  ZedaZOConnectionHandle& connection = *clientHandle->connection();
  const vorn::fs::ScopedIdentity user(connection.identity());
  const std::optional<std::string> path = MapTablePath(request.tableName);
  if (!path) {
    VORN_ERROR(LibTableApi, "Table %s could not be interpretted as Vorn Table", request.tableName);
    return EINVAL;
  }
  if (const int err = connection.getVornTableInode(*path, &table); err != 0) {
    VORN_ERROR(LibTableApi, "Could not open table %s.", request.tableName);
    return err;
  }
  int err = 0;
  if (!request.rowConstraint.families.empty()) {
    err = populate_family_ids(tableInode(), request.rowConstraint);
    if (err != 0) {
      VORN_ERROR(LibTableApi, "Could not retrieve column family ids. err=%s(%lld)",
                 vorn::fs::ErrorText(err), static_cast<long long>(err));
    }
  }
  if (err == 0) {
    scanner = vorn::fs::apiCommonGetScanner(&request, tableInode());
    if (scanner == nullptr) {
      VORN_ERROR(LibTableApi, "Failed to create scanner for table %s", request.tableName);
      // apiCommonGetScanner reports failure only as a null pointer, so the call-back gets this
      // fixed status in place of an error number.
      err = kNoScanner;
    }
  }
  // The next call prepares again.
  if (err != 0) connection.releaseVornTableInode(std::exchange(table, nullptr));
  return err;
}

void ZedaZOScanHandle::PrepareResults() {
  // The default of 32768 becomes 100, and 25 stays 25. A negative count turns into a huge unsigned
  // one and is cut to 100 as well.
  const uint32_t wanted = std::min(static_cast<uint32_t>(request.rowsPerBatch), kMaxBatchRows);
  results_.clear();
  for (uint32_t i = 0; i < wanted; ++i) {
    auto* result = new vorn::fs::VornCResult();
    result->tableName = request.tableName;
    result->tableNamespace = request.tableNamespace;
    result->isRowcolCF = true;  // Decoded from scanned rows.
    results_.push_back(result);
  }
  // With the count at zero, a scan that never sets it delivers no rows.
  returned_ = 0;
}

void ZedaZOScanHandle::processWork() {
  if (oldRoad) return;
  if (nextCallback != nullptr) {
    const vorn::fs::ScopedIdentity user(clientHandle->connection()->identity());
    PrepareResults();
    // Once the scan is accepted, ScanCB may run on another thread and the handle may be gone, so
    // nothing of it is read after this. An error returned at once takes the same path through
    // ScanCB, which keeps the user's call-back on the pool.
    if (const int err = std::abs(vorn::fs::apiCommonAsyncScan(&results_, tableInode(), *scanner,
                                                              &returned_, ScanCB, this, wa_.get()));
        err != 0) {
      ScanCB(this, err);
    }
    return;
  }
  // A scan destroyed before a successful prepare() has no server scanner, and its handle is
  // deleted right here.
  if (scanner != nullptr) {
    scanner->CloseAsync(destroyAsyncCB, this);
  } else {
    destroyAsync(0);
  }
}

void ZedaZOScanHandle::ScanCB(void* handle, int err) {
  auto* self = static_cast<ZedaZOScanHandle*>(handle);
  // Stored before the handle is queued, because the pool's worker may deliver and even delete it
  // as soon as it is there.
  self->stepError = std::abs(err);
  vorn::fs::VornThreadPool::EnqueueHighPriHandle(self);
}

void ZedaZOScanHandle::doWork() {
  if (oldRoad) {
    DoWorkOld();
    return;
  }
  Deliver();
}

void ZedaZOScanHandle::Deliver() {
  const int error = stepError;
  std::vector<hb_result_t> delivered;
  if (error == EAGAIN) {
    TraceEagain(request.tableName);
  } else if (error != 0) {
    VORN_ERROR(LibTableApi, "Failed to scan rows of table %s. err=%s(%lld)", request.tableName,
               vorn::fs::ErrorText(error), static_cast<long long>(error));
  }
  int status = error;
  if (error == 0) {
    // Keeps the reported count within the batch: -1 gives 0 rows, and 7 out of 100 delivers 7 and
    // leaves 93 empty results to be deleted below.
    const auto n = std::min(static_cast<size_t>(std::max(returned_, 0)), results_.size());
    for (size_t i = 0; i < n && status == 0; ++i) {
      // The slot becomes null as ownership leaves it, so the clean-up loop below cannot free a
      // delivered row.
      auto* row = static_cast<vorn::fs::VornCResult*>(std::exchange(results_[i], nullptr));
      std::unique_ptr<vorn::fs::VornCResult> owned(row);
      if (const vorn::fs::Status named =
              owned->populateFamilyNames(tableInode(), &request.familyNames);
          !named.ok()) {
        VORN_ERROR(LibTableApi, "Failed to scan rows of table %s. err=%s(%lld)", request.tableName,
                   vorn::fs::ErrorText(named), static_cast<long long>(named.code()));
        status = named.code();
        break;
      }
      delivered.push_back(new ZedaZOResultHandle(clientHandle, table, std::move(owned)));
    }
    if (status != 0) {
      // A row without its names is no row: the batch fails whole.
      for (hb_result_t result : delivered) delete Result(result);
      delivered.clear();
    }
  }
  for (vorn::fs::ApiCommonResult* result : results_) delete result;
  results_.clear();
  ZedaZOClientHandle* const client = clientHandle;
  void* const extra = userData;
  // From here the scanner may be sent again or destroyed, on any thread: nothing of it is read
  // again. The call-back may do either.
  const NextCallback done = nextCallback.exchange(nullptr);
  done(status, this, delivered.empty() ? nullptr : delivered.data(), delivered.size(), extra);
  client->operationFlushed(false, kNoSequenceNumber);
}

void ZedaZOScanHandle::destroyAsyncCB(void* handle, int err) {
  static_cast<ZedaZOScanHandle*>(handle)->destroyAsync(std::abs(err));
}

void ZedaZOScanHandle::destroySync() {
  int error = 0;
  if (scanner != nullptr) error = scanner->Close();
  // The queue refused this handle, so there is no counted operation to report as finished.
  destroyAsync(error, /*counted=*/false);
}

void ZedaZOScanHandle::destroyAsync(int error, bool counted) {
  if (error != 0) {
    VORN_ERROR(LibTableApi, "Failed to close the scanner: %s(%d)", vorn::fs::ErrorText(error),
               error);
  }
  ZedaZOClientHandle* const client = clientHandle;
  // The table goes back before the call-back runs. The client pointer was copied first because it
  // is still needed after the handle is deleted.
  if (table != nullptr) client->connection()->releaseVornTableInode(std::exchange(table, nullptr));
  const DestroyCallback done = destroyCallback.exchange(nullptr);
  void* const extra = userData;
  if (done != nullptr) done(error, this, extra);
  delete this;
  if (counted) client->operationFlushed(false, kNoSequenceNumber);
}

void ZedaZOScanHandle::DoWorkOld() {
  const vorn::fs::ScopedIdentity user(clientHandle->connection()->identity());
  if (nextCallback != nullptr) {
    VORN_DEBUG(LibTableApi, "Handling ScanNext");
    PrepareResults();
    stepError = std::abs(vorn::fs::apiCommonScanNext(results_, tableInode(), *scanner, &returned_));
    // Must be the last use of the handle: the call-back inside may already have destroyed it.
    Deliver();
    return;
  }
  int error = 0;
  if (scanner != nullptr) error = scanner->Close();
  destroyAsync(error);
}

}  // namespace vorn::db
