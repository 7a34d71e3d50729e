// The scale runs: a put stream of 10 GiB (ten times the size of a large file) and a scan of it,
// 20,000,000 records produced to a stream and consumed, and a table of 10,000 tablets, each beside
// the same at a tenth of the size. A run of the two sizes together says whether the client's peak
// memory stays within 10% of the tenth's and its time grows no faster than the size.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "bench_stream.h"
#include "bench_table.h"
#include "client/vor_client.h"
#include "items.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/rows/arena_chain.h"
#include "table/rows/c_get.h"
#include "table/rows/c_put.h"
#include "table/rows/gets.h"
#include "table/rows/table_admin.h"
#include "table/rows/writes.h"
#include "vorn/hdfs_host.h"

namespace vorn::bench {
namespace {

constexpr size_t kPutRowBytes = 1024;
constexpr int kRecords = 20'000'000;
constexpr int kTablets = 10'000;

// The bars of a full run on its tenth's figures: memory within 10%, time no more than 10% above
// ten times.
constexpr double kMemoryBar = 1.1;
constexpr double kTimeBar = 11;

double SecondsSince(Clock::time_point start) { return MicrosecondsSince(start) / 1e6; }

// `bytes` in rows of 1 KiB, put from one thread into a table of four tablets, then flushed;
// then a blocking scan of the table. The time and peak memory of each.
std::vector<double> PutStream(Session& session, uint64_t bytes) {
  const uint64_t rows = bytes / kPutRowBytes;
  BenchTable table(session, "scale-put-" + std::to_string(rows), {"25", "50", "75"});
  static const std::string value(kPutRowBytes - kKeyBytes, 'v');
  ResetPeakMemory();
  Clock::time_point start = Clock::now();
  for (uint64_t n = 0; n < rows; ++n) {
    // Keys spread over the tablets, as in the put items: the number's last two digits lead.
    PutBenchRow(table, (n % 100) * 100000000000000ull + n, &value);
  }
  VORN_CHECK(table.buffers->FlushPutBuffers().ok());
  const double put_seconds = SecondsSince(start);
  const double put_memory = PeakMemoryMiB();

  ResetPeakMemory();
  start = Clock::now();
  const Scanned scanned = ScanWhole(table.Get());
  const double scan_seconds = SecondsSince(start);
  VORN_CHECK(scanned.rows == rows);
  return {put_seconds, put_memory, scan_seconds, PeakMemoryMiB()};
}

// `records` records of 100 bytes produced from one thread to a fresh topic of four partitions,
// then read by one consumer without a group: the time and peak memory of each.
std::vector<double> RecordStream(Session& session, int records) {
  const std::string topic = FreshTopic(ProduceStream(session), "scale");
  const std::vector<double> produced = ProduceTo(topic, 1, records);
  const std::vector<double> consumed = Consume(topic, 1, records);
  return {records / produced[0] / 1e6, produced[1], records / consumed[0] / 1e6, consumed[1]};
}

// A table of `tablets` tablets: its open, a row put into each tablet and flushed, a get of each
// row, one after the other, and a blocking scan of all; the time of each and the peak memory of
// the whole.
std::vector<double> ManyTablets(Session& session, int tablets) {
  constexpr uint64_t kApart = 1000;  // Between the first keys of two tablets.
  std::vector<std::string> keys;  // A row's in each tablet, the first of its range; puts and gets
                                  // hold views of them.
  keys.reserve(tablets);
  for (int t = 0; t < tablets; ++t) keys.push_back(BenchKey(t * kApart));
  // The table is made by the first key of every tablet but the first, which only its making needs.
  const std::string path = MakeBenchTable(session, "scale-tablets-" + std::to_string(tablets),
                                          {keys.begin() + 1, keys.end()});
  fs::VorClient& client = *fs::GetVorClntFromFS(session.fs);

  ResetPeakMemory();
  Clock::time_point start = Clock::now();
  fs::Result<fs::InodeRef> opened = client.Attached<fs::TableClient>().opener().OpenTable(path);
  VORN_CHECK(opened.ok());
  const fs::InodeRef table = *std::move(opened);
  const double open_seconds = SecondsSince(start);

  // Rows of one cell of 100 bytes, less the key and qualifier, through the C door's puts, kept
  // until they are flushed.
  static const std::string value(100 - kKeyBytes - 1, 'v');
  std::vector<std::unique_ptr<fs::VornCPut>> puts;
  puts.reserve(tablets);
  start = Clock::now();
  for (int t = 0; t < tablets; ++t) {
    auto put = std::make_unique<fs::VornCPut>(keys[t], fs::put_kind::kPutAsync);
    fs::VornCColumnFamily* family = put->families.addColumn("f", 1, nullptr, 0);
    family->id = 1;
    family->addColVal(reinterpret_cast<const uint8_t*>("q"), 1,
                      reinterpret_cast<const uint8_t*>(value.data()), value.size(), 0, 0, INT64_MAX,
                      false);
    std::vector<fs::ApiCommonPut*> one = {put.get()};
    VORN_CHECK(fs::apiCommonPutOrDelete(one, *table, false, false, false) == 0);
    puts.push_back(std::move(put));
  }
  VORN_CHECK(fs::apiCommonFlushPuts(*table).ok());
  const double put_seconds = SecondsSince(start);

  start = Clock::now();
  for (int t = 0; t < tablets; ++t) {
    fs::VornCGet get(keys[t]);
    std::vector<fs::ApiCommonGet*> list = {&get};
    VORN_CHECK(fs::apiCommonGet(list, false, *table, nullptr, false, true) == 0);
    VORN_CHECK(get.result != nullptr && get.result->getCellCount() == 1);
    fs::apiCommonFreeArenas(get.getAllocator());
  }
  const double get_seconds = SecondsSince(start);

  start = Clock::now();
  const Scanned scanned = ScanWhole(table->Attached<fs::Table>());
  const double scan_seconds = SecondsSince(start);
  VORN_CHECK(scanned.rows == static_cast<uint64_t>(tablets));
  return {open_seconds, put_seconds, get_seconds, scan_seconds, PeakMemoryMiB()};
}

// A run and its tenth, whose figures bar the full run's.
void AddPair(std::vector<Item>& items, const std::string& name, const std::string& work,
             const std::vector<FigureSpec>& figures,
             const std::function<std::vector<double>(Session&, double)>& run) {
  const std::string tenth = name + "-tenth";
  std::vector<FigureSpec> barred = figures;
  for (FigureSpec& figure : barred) {
    figure.bar = Bar{.value = figure.scale == Scale::kMemory ? kMemoryBar : kTimeBar,
                     .at_most = true,
                     .of_item = tenth};
  }
  items.push_back({.name = tenth,
                   .work = "the same as " + name + " at a tenth of the size",
                   .figures = figures,
                   .long_run = true,
                   .sample = [run](Session& session) { return run(session, 0.1); }});
  items.push_back({.name = name,
                   .work = work,
                   .figures = std::move(barred),
                   .long_run = true,
                   .sample = [run](Session& session) { return run(session, 1); }});
}

}  // namespace

std::vector<Item> ScaleItems() {
  constexpr Scale kTime = Scale::kSeconds;
  constexpr Scale kPeak = Scale::kMemory;
  std::vector<Item> items;
  AddPair(
      items, "scale-put",
      "a put stream of 10 GiB (ten times --size) of rows of 1 KiB into a table of 4 tablets, then "
      "a scan of it",
      {{"put-s", kTime}, {"put-peak", kPeak}, {"scan-s", kTime}, {"scan-peak", kPeak}},
      [](Session& session, double share) {
        return PutStream(session, static_cast<uint64_t>(share * 10 * session.file_bytes));
      });
  AddPair(items, "scale-stream",
          "20,000,000 records of 100 bytes produced to a topic of 4 partitions, then consumed",
          {{"produce-s", kTime},
           {"produce-peak", kPeak},
           {"consume-s", kTime},
           {"consume-peak", kPeak}},
          [](Session& session, double share) {
            return RecordStream(session, static_cast<int>(share * kRecords));
          });
  AddPair(items, "scale-tablets",
          "a table of 10,000 tablets opened, a row put into each, each read back, then scanned",
          {{"open-s", kTime},
           {"put-s", kTime},
           {"get-s", kTime},
           {"scan-s", kTime},
           {"peak-memory", kPeak}},
          [](Session& session, double share) {
            return ManyTablets(session, static_cast<int>(share * kTablets));
          });
  return items;
}

}  // namespace vorn::bench
