#pragma once

#include <array>
#include <memory>
#include <vector>

#include "table/rows/scans.h"
#include "table/scan/scanner.h"

namespace vorn::fs {

// One asynchronous scan step, kept by the caller (the C interface keeps one for each scan handle)
// from apiCommonAsyncScan until its completion has run. Steps of up to kInlineRows rows use the
// records inside it.
struct ClientScanWA_ {
  static constexpr size_t kInlineRows = 1024;

  bool inUse = false;
  int lastLine = 0;  // Where the step last was, for a debug report.
  std::vector<ApiCommonResult*>* results = nullptr;
  Inode* table = nullptr;
  Scanner* scanner = nullptr;
  ScannedRow* rows = nullptr;
  std::unique_ptr<ScannedRow[]> heapRows;
  std::array<ScannedRow, kInlineRows> inlineRows;
  int* returned = nullptr;
  ScanDone done = nullptr;
  void* arg = nullptr;
};

// The completion that the scanner calls for an asynchronous step.
void apiCommonScanNextCB(void* wa, int err);

}  // namespace vorn::fs
