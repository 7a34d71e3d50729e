#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "api/table/handles.h"
#include "table/put/row_objects.h"
#include "table/rows/c_column_family.h"
#include "table/rows/c_row_constraint.h"

namespace vorn::fs {
class FilterSerializer;
class Scanner;
class VornCResult;
struct ClientScanWA_;
}  // namespace vorn::fs

namespace vorn::db {

// What a scan reads: the range, the columns, versions and times, the filter, and the rows per
// batch. The setters fill it; the row layer reads it. Keys and names stay the caller's buffers.
class VornCScan : public vorn::fs::ApiCommonScan {
 public:
  static constexpr int32_t kDefaultBatch = 32768;

  VornCScan();
  ~VornCScan() override;

  vorn::fs::ApiCommonRowConstraint* getRowConstraint() override { return &rowConstraint; }
  void releaseRowConstraint(vorn::fs::ApiCommonRowConstraint* /*rc*/) override {}
  vorn::fs::FilterMsg* getFilterMsg() override;
  void releaseFilterMsg(vorn::fs::FilterMsg* filter) override;
  std::string_view getStartKey() override { return startRow; }
  std::string_view getStopKey() override { return endRow; }
  void releaseStartKey(std::string_view /*key*/) override {}
  void releaseStopKey(std::string_view /*key*/) override {}
  bool getShouldFlush() override { return true; }
  bool getShouldDecompress() override { return false; }

  // A text that does not parse, or none, leaves the scan without a filter and is EINVAL.
  int setFilter(const char* text, int32_t length);

  std::string_view tableName;
  std::string_view tableNamespace;
  std::string_view startRow;
  std::string_view endRow;
  vorn::fs::VornCRowConstraint rowConstraint{true, 1};
  int32_t rowsPerBatch = kDefaultBatch;
  std::unique_ptr<vorn::fs::FilterSerializer> filter;
  std::map<int, vorn::fs::SharedStringRef> familyNames;  // Asked of the table once per scan.
};

// A scan of a client handle, one batch or the close outstanding at a time. Batches run on the
// scan's own dispatch queue and are delivered on the high-priority pool.
class ZedaZOScanHandle : public ZedaZOOpHandle, public hb_scanner_type {
 public:
  using NextCallback = void (*)(int32_t status, hb_scanner_t scanner, hb_result_t* results,
                                size_t count, void* extra);
  using DestroyCallback = void (*)(int32_t status, hb_scanner_t scanner, void* extra);

  explicit ZedaZOScanHandle(ZedaZOClientHandle* client);
  ~ZedaZOScanHandle() override;

  // The delivery of a batch; for a handle of the blocking road, its whole step.
  void doWork() override;
  // A batch or the close, on the scan's dispatch queue.
  void processWork() override;

  // On the caller's thread, before the first batch: the table, the family ids and the server's
  // scanner. 0 or the error, with nothing held.
  int prepare();
  // Closes the server's scanner on this thread, calls back and deletes the handle, which no
  // client counts.
  void destroySync();
  // Another thread may ask while a worker clears them.
  bool busy() const { return nextCallback.load() != nullptr || destroyCallback.load() != nullptr; }

  VornCScan request;
  std::shared_ptr<vorn::fs::Scanner> scanner;
  std::atomic<NextCallback> nextCallback = nullptr;
  std::atomic<DestroyCallback> destroyCallback = nullptr;
  int stepError = 0;
  void* userData = nullptr;
  bool started = false;
  bool oldRoad = false;  // Sent by the blocking road, whose worker runs the whole step.

 private:
  static void ScanCB(void* handle, int err);
  static void destroyAsyncCB(void* handle, int err);
  void PrepareResults();
  void Deliver();
  void destroyAsync(int error, bool counted = true);
  void FailUser(int error);
  void DoWorkOld();

  std::vector<vorn::fs::ApiCommonResult*> results_;
  int returned_ = 0;
  const std::unique_ptr<vorn::fs::ClientScanWA_> wa_;
};

inline ZedaZOScanHandle* Scan(hb_scanner_t scanner) {
  return static_cast<ZedaZOScanHandle*>(scanner);
}

}  // namespace vorn::db
