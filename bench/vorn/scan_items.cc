// Scans of a table of rows of 1 KiB: one blocking scan of the whole table, and a thousand scanners
// stepping with the call-back Next at once.

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/check.h"
#include "bench_table.h"
#include "dispatch/event.h"
#include "file/inode/inode.h"
#include "items.h"
#include "table/core/table.h"
#include "table/scan/scanner.h"

namespace vorn::bench {
namespace {

constexpr size_t kRowBytes = 1024;
constexpr int kRowsPerStep = 1000;
constexpr int kScanners = 1000;

struct ScanTable {
  explicit ScanTable(Session& session)
      : rows(std::max<uint64_t>(session.file_bytes / kRowBytes, kScanners)),
        table(session, "scan-bench",
              {BenchKey(rows / 4), BenchKey(rows / 2), BenchKey(rows / 4 * 3)}) {
    static const std::string value(kRowBytes - kKeyBytes, 'v');
    for (uint64_t n = 0; n < rows; ++n) PutBenchRow(table, n, &value);
    VORN_CHECK(table.buffers->FlushPutBuffers().ok());
  }

  fs::Table& Get() { return table.Get(); }

  const uint64_t rows;
  BenchTable table;
};

ScanTable& TableOf(Session& session) {
  static ScanTable table(session);
  return table;
}

std::shared_ptr<fs::Scanner> Start(fs::Table& table, fs::ScanOptions options = {}) {
  auto scanner = std::make_shared<fs::Scanner>();
  VORN_CHECK(scanner->Init(table, std::move(options)).ok());
  return scanner;
}

// The whole table with the blocking Next; its bytes a second and the peak of memory.
std::vector<double> BlockingScan(Session& session) {
  ScanTable& table = TableOf(session);
  ResetPeakMemory();
  const Clock::time_point start = Clock::now();
  const Scanned scanned = ScanWhole(table.Get());
  const double per_second = BytesPerSecond(scanned.bytes, start);
  VORN_CHECK(scanned.rows == table.rows);
  return {per_second, PeakMemoryMiB()};
}

// One of the many: it steps again from its own call-back until its range is read.
struct Stepper {
  static void Done(void* arg, int err) {
    VORN_CHECK(err == 0);
    auto* stepper = static_cast<Stepper*>(arg);
    if (stepper->returned == 0) {
      if (stepper->left->fetch_sub(1) == 1) stepper->finished->Set();
      return;
    }
    for (int i = 0; i < stepper->returned; ++i) {
      stepper->bytes += stepper->rows[i].key_len + stepper->rows[i].value_len;
    }
    stepper->Step();
  }

  void Step() { scanner->Next(kRowsPerStep, rows.data(), &returned, nullptr, Done, this); }

  std::shared_ptr<fs::Scanner> scanner;
  std::vector<fs::ScannedRow> rows = std::vector<fs::ScannedRow>(kRowsPerStep);
  int returned = 0;
  uint64_t bytes = 0;
  std::atomic<int>* left = nullptr;
  fs::Event* finished = nullptr;
};

// Scanners of a thousandth of the table each, all stepping at once: their bytes a second, the
// threads they added, and the peak of memory.
std::vector<double> ManyScanners(Session& session) {
  ScanTable& table = TableOf(session);
  const uint64_t each = table.rows / kScanners;
  std::atomic<int> left = kScanners;
  fs::Event finished;
  std::vector<std::unique_ptr<Stepper>> steppers;
  for (int i = 0; i < kScanners; ++i) {
    auto stepper = std::make_unique<Stepper>();
    stepper->scanner =
        Start(table.Get(), {.start_key = BenchKey(i * each), .stop_key = BenchKey((i + 1) * each)});
    stepper->left = &left;
    stepper->finished = &finished;
    steppers.push_back(std::move(stepper));
  }
  const int threads_before = ThreadCount();
  ResetPeakMemory();
  const Clock::time_point start = Clock::now();
  for (const std::unique_ptr<Stepper>& stepper : steppers) stepper->Step();
  const int threads_in_flight = ThreadCount();
  finished.Wait();
  uint64_t bytes = 0;
  for (const std::unique_ptr<Stepper>& stepper : steppers) bytes += stepper->bytes;
  const double per_second = BytesPerSecond(bytes, start);
  const double memory = PeakMemoryMiB();
  const int threads_added = std::max(threads_in_flight, ThreadCount()) - threads_before;
  for (const std::unique_ptr<Stepper>& stepper : steppers) {
    fs::Event closed;
    stepper->scanner->CloseAsync([](void* arg, int) { static_cast<fs::Event*>(arg)->Set(); },
                                 &closed);
    closed.Wait();
  }
  return {per_second, static_cast<double>(threads_added), memory};
}

// Makes the table, and starts what the call-back road runs on, so that the figures count only
// what the scans add.
void PrepareManyScanners(Session& session) {
  ScanTable& table = TableOf(session);
  std::atomic<int> left = 1;
  fs::Event finished;
  Stepper stepper;
  stepper.scanner = Start(table.Get(), {.stop_key = BenchKey(1)});
  stepper.left = &left;
  stepper.finished = &finished;
  stepper.Step();
  finished.Wait();
}

}  // namespace

std::vector<Item> ScanItems() {
  return {
      {.name = "scan",
       .work = "a blocking scan of a table of rows of 1 KiB, with default settings",
       .figures = {{"scan", Scale::kThroughput, Bar{.value = 0.35}},
                   {"peak-memory", Scale::kMemory, Bar{.value = 96, .at_most = true}}},
       .prepare = [](Session& session) { TableOf(session); },
       .sample = BlockingScan},
      {.name = "scan-secure",
       .work = "scan against a secure cluster",
       .figures = {{"scan", Scale::kThroughput, Bar{.value = 0.5, .of_item = "scan"}},
                   {"peak-memory", Scale::kMemory}},
       .secure = true,
       .prepare = [](Session& session) { TableOf(session); },
       .sample = BlockingScan},
      {.name = "scan-async",
       .work = "1,000 scanners of a thousandth of the table each, stepping with the call-back Next",
       .figures = {{"scan", Scale::kThroughput},
                   {"threads-added", Scale::kCount, Bar{.value = 0, .at_most = true}},
                   {"peak-memory", Scale::kMemory, Bar{.value = 384, .at_most = true}}},
       .prepare = PrepareManyScanners,
       .sample = ManyScanners},
  };
}

}  // namespace vorn::bench
