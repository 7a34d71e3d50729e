// The row operations: gets of one row and of many, increments and check-and-puts, on a table of
// rows of 100 bytes under 16-byte keys.

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/check.h"
#include "client/vor_client.h"
#include "file/inode/inode_ref.h"
#include "items.h"
#include "proto/dbserver.pb.h"
#include "table/rows/arena_chain.h"
#include "table/rows/c_get.h"
#include "table/rows/c_put.h"
#include "table/rows/conditional.h"
#include "table/rows/gets.h"
#include "table/rows/table_admin.h"
#include "table/rows/writes.h"
#include "vorn/hdfs_host.h"

namespace vorn::bench {
namespace {

// Times single gets, increments, check-and-puts and one batched get against a table that is made
// on first use and shared by them all. Each item's prepare only calls TableOf, which keeps the
// making and filling of the table out of the timings. The samples then issue their calls from one
// thread and check each result, so a failed call stops the run instead of passing for a fast one.
// The three single-row samples return microseconds per call, the batched get rows per microsecond.
constexpr int kRows = 1000;
constexpr int kTablets = 8;
constexpr int kSingles = 2000;  // Gets, increments and check-and-puts of one sample.

// "row" and 13 digits make 16 characters, and the terminating null fills the 17th: 125 becomes
// "row0000000000125". The zero padding makes byte order the same as number order, on which the
// split keys depend.
std::string KeyOf(int i) {
  char key[17];
  snprintf(key, sizeof key, "row%013d", i);
  return key;
}

// A counter of the bench table's family.
class Counter : public fs::ApiCommonIncrement {
 public:
  // One column is named here, one delta is added in encodeIncDeltas and one cell is expected in
  // processResponse, so a second column would mean changing all of these and getNumColumns.
  void encodeRowConstraintMsg(fs::RowConstraint* rc, bool, bool) override {
    fs::Qualifier* family = rc->add_qualifiers();
    family->set_cfid(1);
    family->add_columns("n");
  }
  int getNumColumns() override { return 1; }
  void encodeIncDeltas(fs::IncrementRequest* request) override { request->add_deltas(1); }
  // A literal, so releaseKey has nothing to free. The key does not start with "row" and so never
  // touches the rows that the gets read.
  std::string_view getKey() override { return "counter"; }
  void releaseKey(std::string_view) override {}
  fs::Status processResponse(fs::IncrementResponse* response) override {
    return response->cells_size() == 1 ? fs::Status::Ok() : fs::Status(EINVAL);
  }
};

// The table of the run, made once: kTablets tablets of kRows rows in all.
struct RowTable {
  explicit RowTable(Session& session) : client(*fs::GetVorClntFromFS(session.fs)) {
    const std::string path = session.directory + "/rows-bench";
    std::vector<std::string> splits;
    // Seven split keys, at rows 125, 250 and so on up to 875, give eight tablets of 125 rows each.
    for (int t = 1; t < kTablets; ++t) splits.push_back(KeyOf(t * kRows / kTablets));
    VORN_CHECK(fs::apiCommonCreateTable(client, path, {.splitKeys = splits}).ok());
    fs::Result<fs::InodeRef> opened = fs::apiCommonOpenTable(client, path, nullptr);
    VORN_CHECK(opened.ok());
    table = *std::move(opened);
    // MakePut and Counter refer to this family by the fixed id 1, not by looking it up.
    VORN_CHECK(
        fs::apiCommonCreateColumnFamily(client, table->fid(), "f", fs::ColumnFamilyAttr(), nullptr)
            .ok());
    // Filled completely before the first put, because MakePut takes a view of a key and a growing
    // vector could move the strings under such views.
    for (int i = 0; i < kRows; ++i) keys.push_back(KeyOf(i));
    for (int i = 0; i < kRows; ++i) {
      // The call takes raw pointers, so the put leaves its unique_ptr here and is owned again once
      // it is in kept.
      std::vector<fs::ApiCommonPut*> puts = {MakePut(keys[i]).release()};
      VORN_CHECK(fs::apiCommonPutOrDelete(puts, *table, false, false, false) == 0);
      kept.emplace_back(static_cast<fs::VornCPut*>(puts[0]));
    }
    // The puts are asynchronous, so the rows have to be flushed before a sample expects to find
    // them.
    VORN_CHECK(fs::apiCommonFlushPuts(*table).ok());
  }

  // A row of one cell of 100 bytes, less its key and qualifier.
  std::unique_ptr<fs::VornCPut> MakePut(std::string_view key) {
    auto put = std::make_unique<fs::VornCPut>(key, fs::put_kind::kPutAsync);
    fs::VornCColumnFamily* family = put->families.addColumn("f", 1, nullptr, 0);
    family->id = 1;
    family->addColVal(reinterpret_cast<const uint8_t*>("q"), 1,
                      reinterpret_cast<const uint8_t*>(value.data()), value.size(), 0, 0, INT64_MAX,
                      false);
    return put;
  }

  fs::VorClient& client;
  fs::InodeRef table;
  std::vector<std::string> keys;
  // 100 less the 16 of the key and the 1 of the qualifier leaves 83 bytes.
  std::string value = std::string(100 - 16 - 1, 'v');
  // Declared after keys and value, so the puts are destroyed before the strings they were built
  // from.
  std::vector<std::unique_ptr<fs::VornCPut>> kept;  // Until the flush is done.
  // The fixed seed makes a run with the same items draw the same keys. The state carries on from
  // sample to sample, so the five samples do not repeat one sequence.
  std::mt19937 random{7};
};

// The table is built from the session of the first call; later calls get the same one whatever
// they pass.
RowTable& TableOf(Session& session) {
  static RowTable table(session);
  return table;
}

std::vector<double> Gets(Session& session) {
  RowTable& rows = TableOf(session);
  std::uniform_int_distribution<int> pick(0, kRows - 1);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kSingles; ++i) {
    fs::VornCGet get(rows.keys[pick(rows.random)]);
    std::vector<fs::ApiCommonGet*> list = {&get};
    VORN_CHECK(fs::apiCommonGet(list, false, *rows.table, nullptr, false, true) == 0);
    // Each row was written with a single cell, so a count of one shows that the row was really
    // found.
    VORN_CHECK(get.result != nullptr && get.result->getCellCount() == 1);
    // Freed within the loop, so the cost of releasing a result is part of the time of a get.
    fs::apiCommonFreeArenas(get.getAllocator());
  }
  return {MicrosecondsSince(start) / kSingles};
}

std::vector<double> Increments(Session& session) {
  RowTable& rows = TableOf(session);
  Counter counter;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kSingles; ++i) {
    VORN_CHECK(fs::apiCommonIncrement(&counter, *rows.table, false) == 0);
  }
  return {MicrosecondsSince(start) / kSingles};
}

// Building the put is timed along with the call. It writes the same value to the same column as
// the constructor did, so the rows gain no new columns for the gets to trip over.
std::vector<double> CheckAndPuts(Session& session) {
  RowTable& rows = TableOf(session);
  std::uniform_int_distribution<int> pick(0, kRows - 1);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kSingles; ++i) {
    const std::string& key = rows.keys[pick(rows.random)];
    std::unique_ptr<fs::VornCPut> put = rows.MakePut(key);
    VORN_CHECK(fs::apiCommonCheckAndPutOrDeleteRPC(put.get(), *rows.table, false, key, {}) == 0);
  }
  return {MicrosecondsSince(start) / kSingles};
}

std::vector<double> MultiGet(Session& session) {
  RowTable& rows = TableOf(session);
  std::vector<std::unique_ptr<fs::VornCGet>> gets;
  std::vector<fs::ApiCommonGet*> list;
  // The get objects are built before the clock starts, so only the batched call is timed. gets
  // owns them and list merely points to them.
  for (const std::string& key : rows.keys) {
    gets.push_back(std::make_unique<fs::VornCGet>(key));
    list.push_back(gets.back().get());
  }
  const Clock::time_point start = Clock::now();
  VORN_CHECK(fs::apiCommonGet(list, false, *rows.table, nullptr, false, true) == 0);
  const double micros = MicrosecondsSince(start);
  for (const auto& get : gets) VORN_CHECK(get->result->getCellCount() == 1);
  fs::apiCommonFreeArenas(gets.front()->getAllocator());
  // 1000 rows in 500 us give 2 rows per microsecond, which is printed as 2000000 /s.
  return {kRows / micros};
}

}  // namespace

std::vector<Item> RowItems() {
  const auto prepare = [](Session& session) { TableOf(session); };
  return {
      {.name = "get",
       .work = "a one-row get through apiCommonGet with C objects, at a random key",
       .figures = {{"get", Scale::kLatency, Bar{.value = 2.5, .at_most = true}}},
       .prepare = prepare,
       .sample = Gets},
      {.name = "increment",
       .work = "apiCommonIncrement of one counter",
       .figures = {{"increment", Scale::kLatency, Bar{.value = 2.0, .at_most = true}}},
       .prepare = prepare,
       .sample = Increments},
      {.name = "check-and-put",
       .work = "apiCommonCheckAndPutOrDeleteRPC of a row of 100 bytes, at a random key",
       .figures = {{"check-and-put", Scale::kLatency, Bar{.value = 2.5, .at_most = true}}},
       .prepare = prepare,
       .sample = CheckAndPuts},
      {.name = "multi-get",
       .work = "1,000 keys in key order over 8 tablets in one batched get",
       .figures = {{"rows", Scale::kRate, Bar{.value = 30}}},
       .prepare = prepare,
       .sample = MultiGet},
  };
}

}  // namespace vorn::bench
