// Rows through a table's put buffers: small rows from one thread and from eight, large rows, and
// the memory that a long stream of puts takes.

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/check.h"
#include "bench_table.h"
#include "items.h"
#include "table/put/put_buffers.h"

namespace vorn::bench {
namespace {

constexpr uint64_t kSmallRows = 200000;

// A table of four tablets, opened for the run.
struct PutTable {
  explicit PutTable(Session& session) : bench(session, "put-bench", {"25", "50", "75"}) {}

  BenchTable bench;
  std::atomic<uint64_t> next = 0;  // Keys are never put twice, so rows pile up in the table.
};

PutTable& TableOf(Session& session) {
  static PutTable table(session);
  return table;
}

// Puts `rows` rows of `value` from `threads` threads, then flushes; rows per microsecond.
double PutRows(Session& session, uint64_t rows, int threads, const std::string& value) {
  PutTable& table = TableOf(session);
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&] {
      for (uint64_t i = 0; i < rows / threads; ++i) {
        // Keys spread over the tablets: the number's last two digits lead.
        const uint64_t n = table.next.fetch_add(1);
        PutBenchRow(table.bench, (n % 100) * 100000000000000ull + n, &value);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  VORN_CHECK(table.bench.buffers->FlushPutBuffers().ok());
  return static_cast<double>(rows) / MicrosecondsSince(start);
}

std::vector<double> SmallRows(Session& session, int threads) {
  static const std::string value(100 - kKeyBytes, 'v');
  return {PutRows(session, kSmallRows, threads, value)};
}

std::vector<double> LargeRows(Session& session) {
  static const std::string value(64 << 10, 'v');
  const uint64_t rows = std::max<uint64_t>(session.file_bytes / value.size(), 64);
  const double per_us = PutRows(session, rows, 1, value);
  return {per_us * 1e6 * static_cast<double>(value.size())};
}

// 2 GiB of small rows, whatever the run's size: the table's two thresholds bound the memory.
std::vector<double> StreamMemory(Session& session) {
  static const std::string value(1000, 'v');
  ResetPeakMemory();
  const uint64_t rows = (uint64_t{2} << 30) / value.size();
  const double per_us = PutRows(session, rows, 1, value);
  return {per_us * 1e6 * static_cast<double>(value.size()), PeakMemoryMiB()};
}

}  // namespace

std::vector<Item> PutItems() {
  return {
      {.name = "put",
       .work = "PutRow of 100-byte rows into a table of 4 tablets from one thread, then a flush",
       .figures = {{"rows", Scale::kRate, Bar{.value = 20}}},
       .prepare = [](Session& session) { TableOf(session); },
       .sample = [](Session& session) { return SmallRows(session, 1); }},
      {.name = "put-8",
       .work = "the same from eight threads",
       .figures = {{"rows", Scale::kRate, Bar{.value = 50}}},
       .prepare = [](Session& session) { TableOf(session); },
       .sample = [](Session& session) { return SmallRows(session, 8); }},
      {.name = "put-large",
       .work = "PutRow of rows of 64 KiB, then a flush",
       .figures = {{"put", Scale::kThroughput, Bar{.value = 0.5}}},
       .prepare = [](Session& session) { TableOf(session); },
       .sample = LargeRows},
      {.name = "put-secure",
       .work = "put-large against a secure cluster",
       .figures = {{"put", Scale::kThroughput, Bar{.value = 0.5, .of_item = "put-large"}}},
       .secure = true,
       .prepare = [](Session& session) { TableOf(session); },
       .sample = LargeRows},
      {.name = "put-memory",
       .work = "2 GiB of 1,000-byte rows through the put buffers, then a flush",
       .figures = {{"put", Scale::kThroughput},
                   {"peak-memory", Scale::kMemory, Bar{.value = 192, .at_most = true}}},
       .prepare = [](Session& session) { TableOf(session); },
       .sample = StreamMemory},
  };
}

}  // namespace vorn::bench
