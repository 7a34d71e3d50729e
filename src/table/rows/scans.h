#pragma once

#include <memory>
#include <vector>

#include "table/put/row_objects.h"

namespace vorn::fs {

class Inode;
class Scanner;
struct ClientScanWA_;

// Scans of a table into the caller's result objects.

// A scanner started from the scan object's keys, constraint, filter and switches, or null when it
// could not be started (the reason is logged).
std::shared_ptr<Scanner> apiCommonGetScanner(ApiCommonScan* scan, Inode& table);

// One blocking step: as many rows as `results` has objects, decoded into the first `*returned` of
// them. A failure to decode ends the step with that row's code and leaves the later objects as
// they were. EAGAIN for a document table whose scan answered EINVAL: the caller asks again.
int apiCommonScanNext(std::vector<ApiCommonResult*>& results, Inode& table, Scanner& scanner,
                      int* returned);

// The same step with a completion, which runs exactly once, on the thread that completed the
// fetch, after the rows are decoded. The caller keeps `results`, `wa` and the scanner until then.
using ScanDone = void (*)(void* arg, int err);
int apiCommonAsyncScan(std::vector<ApiCommonResult*>* results, Inode& table, Scanner& scanner,
                       int* returned, ScanDone done, void* arg, ClientScanWA_* wa);

}  // namespace vorn::fs
