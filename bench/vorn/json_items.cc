// JSON documents: puts of 100,000 documents of 1 KiB in two families, and a scan of them.

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/arena.h"
#include "base/check.h"
#include "client/vor_client.h"
#include "dispatch/event.h"
#include "file/inode/inode.h"
#include "items.h"
#include "proto/dbserver.pb.h"
#include "table/core/table.h"
#include "table/json/json_ops.h"
#include "table/json/json_record.h"
#include "table/rows/table_admin.h"
#include "table/scan/scanner.h"
#include "vorn/hdfs_host.h"

namespace vorn::bench {
namespace {

// Times puts and a scan of JSON documents on one table, made on first use. Puts sends calls of
// 1,000 documents and keeps a bounded number outstanding; each Call owns the memory of its records
// and signals an event when its last outcome arrives. Scan reads everything back through one
// arena, and runs Puts first if the table is still empty.
constexpr int kDocuments = 100'000;
constexpr int kPerCall = 1000;
constexpr int kCallsInFlight = 8;
constexpr int kPerStep = 1024;  // Documents scanned into one arena, which is then emptied.
constexpr size_t kHalf = 480;   // The bytes of each family's string: with keys, 1 KiB a document.

std::string KeyOf(int i) {
  char key[17];
  snprintf(key, sizeof key, "doc%013d", i);
  return key;
}

// One jsonPut call: its documents' arena, which lives until every outcome has come.
struct Call {
  // May be called several times for one Call, each time with part of the outcomes. fetch_sub gives
  // the value before the subtraction, so only the part that brings left to zero sets the event:
  // with 600 and then 400 outcomes, the second sees 400 and equals its count.
  static void Done(void* arg, int* errors, int* /*indexes*/, int count) {
    auto* call = static_cast<Call*>(arg);
    for (int i = 0; i < count; ++i) VORN_CHECK(errors[i] == 0);
    if (call->left.fetch_sub(count) == count) call->finished.Set();
  }

  fs::Arena arena;
  std::vector<std::string> keys;
  // Must equal the number of records that PutCall sends, or the event would come too early or not
  // at all.
  std::atomic<int> left = kPerCall;
  fs::Event finished;
};

// The table of the run: the default family and "b" at the path "b".
struct JsonTable {
  explicit JsonTable(Session& session) : client(*fs::GetVorClntFromFS(session.fs)) {
    const std::string path = session.directory + "/json-bench";
    fs::TableAttr attr;
    attr.set_isjson(true);
    VORN_CHECK(fs::apiCommonCreateTable(client, path, {.attr = &attr}).ok());
    fs::Result<fs::InodeRef> opened = fs::apiCommonOpenTable(client, path, nullptr);
    VORN_CHECK(opened.ok());
    table = *std::move(opened);
    fs::ColumnFamilyAttr family;
    family.set_jsonpath("b");
    VORN_CHECK(fs::apiCommonCreateColumnFamily(client, table->fid(), "b", family, nullptr).ok());
    // Opens the table again so that the handle in use is one taken after family "b" was added; the
    // first handle served to give the table's fid.
    opened = fs::apiCommonOpenTable(client, path, nullptr);
    VORN_CHECK(opened.ok());
    table = *std::move(opened);
  }

  fs::VorClient& client;
  fs::InodeRef table;
  bool filled = false;
  const std::string half = std::string(kHalf, 'j');
};

JsonTable& TableOf(Session& session) {
  static JsonTable table(session);
  return table;
}

std::unique_ptr<Call> PutCall(JsonTable& table, int first) {
  // On the heap, so that the address handed to Done stays the same when the pointer moves into the
  // deque.
  auto call = std::make_unique<Call>();
  std::vector<fs::JsonRecord*> records;
  for (int i = first; i < first + kPerCall; ++i) {
    fs::JsonRecord* record = fs::JsonRecord::New(call->arena, KeyOf(i));
    VORN_CHECK(record->setString("a", table.half).ok());
    // The path lies under "b", so this half goes to the second family, while "a" goes to the
    // default one.
    VORN_CHECK(record->setString("b.c", table.half).ok());
    records.push_back(record);
  }
  VORN_CHECK(fs::jsonPut(*table.table, call->arena, records, Call::Done, call.get(), false, {}) ==
             0);
  return call;
}

std::vector<double> Puts(Session& session) {
  JsonTable& table = TableOf(session);
  std::deque<std::unique_ptr<Call>> calls;
  const Clock::time_point start = Clock::now();
  for (int first = 0; first < kDocuments; first += kPerCall) {
    calls.push_back(PutCall(table, first));
    // The ninth call is already sent when this waits for the oldest, which brings the number kept
    // back to eight.
    if (calls.size() > kCallsInFlight) {
      calls.front()->finished.Wait();
      calls.pop_front();
    }
  }
  VORN_CHECK(fs::apiCommonFlushPuts(*table.table).ok());
  // Up to eight calls remain here. Their arenas must outlive their outcomes, so the deque may not
  // be destroyed before these waits.
  for (const auto& call : calls) call->finished.Wait();
  const double micros = MicrosecondsSince(start);
  table.filled = true;
  return {kDocuments / micros};
}

std::vector<double> Scan(Session& session) {
  JsonTable& table = TableOf(session);
  // Filling comes before the memory reset and the clock, so neither figure includes it.
  if (!table.filled) Puts(session);
  ResetPeakMemory();
  const Clock::time_point start = Clock::now();
  auto scanner = std::make_shared<fs::Scanner>();
  VORN_CHECK(scanner->Init(table.table->Attached<fs::Table>(), {}).ok());
  fs::Arena arena;
  int count = 0;
  for (;;) {
    fs::JsonRecord* record = fs::jsonScanNext(*scanner, arena);
    if (record == nullptr) break;
    // Empties the arena only after the record in it has been checked and counted. This happens 97
    // times in 100,000 documents and keeps peak memory from growing with the table.
    if (++count % kPerStep == 0) arena.FreeMem();
  }
  VORN_CHECK(scanner->error() == 0);
  scanner->Close();
  const double micros = MicrosecondsSince(start);
  // Holds after repeated Puts too, since they write the same keys again.
  VORN_CHECK(count == kDocuments);
  return {count / micros, PeakMemoryMiB()};
}

}  // namespace

std::vector<Item> JsonItems() {
  return {
      {.name = "json-put",
       .work = "jsonPut of 100,000 documents of 1 KiB in two families, waiting for every outcome",
       .figures = {{"documents", Scale::kRate, Bar{.value = 5}}},
       .sample = Puts},
      {.name = "json-scan",
       .work = "jsonScanNext over the 100,000 documents",
       .figures = {{"documents", Scale::kRate, Bar{.value = 5}},
                   {"peak-memory", Scale::kMemory, Bar{.value = 96, .at_most = true}}},
       .sample = Scan},
  };
}

}  // namespace vorn::bench
