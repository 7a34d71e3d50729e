// Scans into the callers' result objects.

#include "table/rows/scans.h"

#include <atomic>
#include <cerrno>
#include <memory>

#include "base/clock.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "file/inode/inode.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/cell/parsed_row.h"
#include "table/core/table.h"
#include "table/put/slow_op.h"
#include "table/rows/scan_work_area.h"
#include "table/scan/scanner.h"

namespace vorn::fs {
namespace {

// Decodes the rows of a step into the first results; the first failure ends it.
int DecodeRows(std::vector<ApiCommonResult*>& results, Table& table, ScannedRow* rows, int count) {
  const SlowOp timer;
  const bool json = table.flags().json;
  ParsedRow scratch;
  scratch.Clear(nullptr);
  for (int i = 0; i < count; ++i) {
    const Status parsed = results[i]->parseScannedRow(rows[i], scratch, json);
    if (!parsed.ok()) {
      VORN_ERROR(ApiCommon, "Decoder failed for table %s, row # %lld", table.name(), i);
      return -parsed.code();
    }
  }
  if (const auto millis = timer.SlowMillis()) {
    VORN_ERROR(ApiCommon,
               "Scan() decoding for table %s with fid %llu.%llu.%llu, numRows %lld, took %lld ms",
               table.name(), table.fid(), count, *millis);
  }
  return 0;
}

bool JsonInvalid(const Table& table, int err) {
  return table.flags().json && (err == EINVAL || err == -EINVAL);
}

// The EAGAIN line of asynchronous steps, throttled for the whole process: the first at once, then
// one with the count when a minute has passed or the count reaches 101.
constexpr int64_t kThrottleMs = 60000;
constexpr int kThrottleCount = 101;
std::atomic<int> throttledCount = 0;
std::atomic<int64_t> throttledAtMs = 0;
std::atomic<bool> throttleStarted = false;

void ThrottledAgainLine(int rows, int err) {
  const int64_t now = Clock::NowMs();
  if (!throttleStarted.exchange(true)) {
    throttledAtMs.store(now);
    VORN_INFO(Global, "Scanner failed to get %d rows error = %d", rows, err);
    return;
  }
  const int count = throttledCount.fetch_add(1) + 1;
  if (count >= kThrottleCount || now - throttledAtMs.load() > kThrottleMs) {
    throttledCount.store(0);
    throttledAtMs.store(now);
    const std::string message = StrFormat("Scanner failed to get %d rows error = %d", rows, err);
    VORN_INFO(Global, "%s hit %d times", message, count);
  }
}

}  // namespace

std::shared_ptr<Scanner> apiCommonGetScanner(ApiCommonScan* scan, Inode& inode) {
  if (scan == nullptr) return nullptr;
  Table& table = inode.Attached<Table>();
  const TableFlags flags = table.flags();
  VORN_DEBUG(ApiCommon, "-- Enter API GetScanner -- table %s", table.name());
  auto scanner = std::make_shared<Scanner>();
  ScanOptions options;
  if (ApiCommonRowConstraint* rc = scan->getRowConstraint(); rc != nullptr) {
    rc->encodeRowConstraintMsg(&options.constraint, flags.json, flags.stream);
    scan->releaseRowConstraint(rc);
  }
  FilterMsg* filter = scan->getFilterMsg();
  if (filter != nullptr) options.filter = *filter;
  scan->releaseFilterMsg(filter);
  const std::string_view start = scan->getStartKey();
  const std::string_view stop = scan->getStopKey();
  VORN_DEBUG(ApiCommon, "GetScanner: table %s, startkeyLen = %lld, stopkeyLen = %lld", table.name(),
             start.size(), stop.size());
  if (options.constraint.has_minstamp()) {
    VORN_DEBUG(ApiCommon, "GetScanner: minTimestamp = %lld", options.constraint.minstamp());
  }
  if (options.constraint.has_maxstamp()) {
    VORN_DEBUG(ApiCommon, "GetScanner: maxTimestamp = %lld", options.constraint.maxstamp());
  }
  options.start_key = start;
  options.stop_key = stop;
  options.flush_before_fetch = scan->getShouldFlush();
  options.decompress = scan->getShouldDecompress();
  scan->releaseStartKey(start);
  scan->releaseStopKey(stop);
  if (const Status started = scanner->Init(table, std::move(options)); !started.ok()) {
    VORN_ERROR(ApiCommon, "Failed to init scanner for table %s, error = %s(%lld)", table.name(),
               started);
    scanner->Close();
    return nullptr;
  }
  VORN_DEBUG(ApiCommon, "-- Exit API GetScanner -- table %s, scanner %p", table.name(),
             static_cast<void*>(scanner.get()));
  return scanner;
}

int apiCommonScanNext(std::vector<ApiCommonResult*>& results, Inode& inode, Scanner& scanner,
                      int* returned) {
  Table& table = inode.Attached<Table>();
  const int n = static_cast<int>(results.size());
  *returned = 0;
  std::array<ScannedRow, ClientScanWA_::kInlineRows> inline_rows;
  std::unique_ptr<ScannedRow[]> heap;
  ScannedRow* rows = inline_rows.data();
  if (results.size() > inline_rows.size()) {
    heap = std::make_unique<ScannedRow[]>(results.size());
    rows = heap.get();
  }
  const int err = scanner.Next(n, rows, returned, nullptr);
  if (err != 0) {
    if (JsonInvalid(table, err)) return EAGAIN;
    VORN_ERROR(ApiCommon, "Scanner failed to get %lld rows error = %lld", n, err);
    return err;
  }
  return DecodeRows(results, table, rows, *returned);
}

int apiCommonAsyncScan(std::vector<ApiCommonResult*>* results, Inode& inode, Scanner& scanner,
                       int* returned, ScanDone done, void* arg, ClientScanWA_* wa) {
  if (results == nullptr || returned == nullptr || wa == nullptr) return -EINVAL;
  wa->inUse = true;
  wa->lastLine = __LINE__;
  wa->results = results;
  wa->table = &inode;
  wa->scanner = &scanner;
  wa->returned = returned;
  *returned = 0;
  const size_t n = results->size();
  wa->rows = wa->inlineRows.data();
  if (n > ClientScanWA_::kInlineRows) {
    wa->heapRows = std::make_unique<ScannedRow[]>(n);
    wa->rows = wa->heapRows.get();
  }
  wa->done = done;
  wa->arg = arg;
  scanner.Next(static_cast<int>(n), wa->rows, returned, nullptr, apiCommonScanNextCB, wa);
  return 0;
}

void apiCommonScanNextCB(void* work_area, int err) {
  auto* wa = static_cast<ClientScanWA_*>(work_area);
  wa->lastLine = __LINE__;
  Table& table = wa->table->Attached<Table>();
  const int n = static_cast<int>(wa->results->size());
  int result = 0;
  if (err == 0) {
    result = DecodeRows(*wa->results, table, wa->rows, *wa->returned);
  } else if (JsonInvalid(table, err)) {
    result = EAGAIN;
  } else if (err == EAGAIN) {
    ThrottledAgainLine(n, err);
    result = EAGAIN;
  } else {
    VORN_ERROR(ApiCommon, "Scanner failed to get %lld rows error = %lld", n, err);
    result = err;
  }
  wa->heapRows.reset();
  wa->rows = nullptr;
  wa->inUse = false;
  const ScanDone done = wa->done;
  void* const arg = wa->arg;
  if (done != nullptr) done(arg, result);
}

}  // namespace vorn::fs
