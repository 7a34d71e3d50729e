// Rows through a table's put buffers: small rows from one thread and from eight, large rows, and
// the memory that a long stream of puts takes.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/check.h"
#include "client/vor_client.h"
#include "file/names/parent_fid.h"
#include "items.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/rowcol_encoder.h"
#include "table/core/family_admin.h"
#include "table/core/table_client.h"
#include "table/core/table_creator.h"
#include "table/core/table_opener.h"
#include "table/put/put_buffers.h"
#include "table/put/row_encoding.h"
#include "table/put/row_objects.h"
#include "vorn/hdfs_host.h"

namespace vorn::bench {
namespace {

constexpr size_t kKeyBytes = 16;
constexpr uint64_t kSmallRows = 200000;

// A row of a 16-byte key and one cell, which the buffers destroy once it is flushed.
class BenchRow : public fs::ApiCommonPut {
 public:
  BenchRow(uint64_t number, const std::string* value) : value_(value) {
    snprintf(key_, sizeof key_, "%016llu", static_cast<unsigned long long>(number));
  }

  std::string_view getTableUuid() override { return {}; }
  void getTableUuid(std::string*) override {}
  fs::Status readKeyValues(fs::RowConstraint*, fs::AppendRequest*, bool) override {
    return fs::Status(EINVAL);
  }
  void setTimeStamp(int64_t) override {}
  int64_t getTimeStamp() override { return 0; }
  uint8_t getType() override { return fs::put_kind::kPut; }
  int getNumCells() override { return 1; }
  int getNumFamilies() override { return 1; }
  int getRowSize() override { return static_cast<int>(kKeyBytes + 1 + value_->size()); }
  void getKey(std::string* out) override { *out = getKey(); }
  std::string_view getKey() override { return {key_, kKeyBytes}; }
  void releaseKey() override {}
  fs::Status encodeRow(fs::CompressedRow*, fs::FamilySink* families, fs::RowColEncoder* enc,
                       uint64_t, const uint64_t* written, bool) override {
    const uint64_t before = *written;
    enc->Reset();
    if (enc->PutColumn("q") != 0 || enc->PutValue(1, true) != 0 || enc->PutBinary(*value_) != 0) {
      return fs::Status(EINVAL);
    }
    families->AddFamily({.id = 1, .length = static_cast<uint32_t>(*written - before)});
    return fs::Status::Ok();
  }
  fs::Status encodeRow(fs::RowColEncoder*, fs::RowPages*, fs::CheckAndPutRequest*, bool) override {
    return fs::Status(EINVAL);
  }
  void releaseInternalReference() override {}
  void acquireGlobalReference() override {}
  void callBack(int) override {}
  void gatewayCallback(int) override {}
  void setNext(fs::ApiCommonPut*) override {}
  void setStatus(int) override {}
  fs::ApiCommonKeyValue* getKeyValue(int) override { return nullptr; }
  void releaseKeyValue(fs::ApiCommonKeyValue*) override {}
  void releaseAllKeyValues() override {}
  void processResponse(fs::AppendResponse*) override {}
  bool shouldBeFreedDuringFlush() override { return true; }

 private:
  char key_[kKeyBytes + 1];
  const std::string* value_;
};

// A table of four tablets, with one family, opened for the run.
struct PutTable {
  explicit PutTable(Session& session) : client(fs::GetVorClntFromFS(session.fs)) {
    fs::TableClient& tables = client->Attached<fs::TableClient>();
    const std::string path = session.directory + "/put-bench";
    const fs::Result<fs::VorClntFileAttr> parent = fs::GetParentFid(*client, path);
    VORN_CHECK(parent.ok());
    const std::vector<std::string> splits = {"025", "050", "075"};
    const fs::Result<fs::Fid> made = tables.creator().CreatePreSplitTableRPC(
        {.name = "put-bench", .parent = parent->fid, .mode = 0644}, splits);
    VORN_CHECK(made.ok());
    VORN_CHECK(tables.families().CreateColumnFamily(*made, "f", {}).ok());
    fs::Result<fs::InodeRef> opened = tables.opener().OpenTable(path);
    VORN_CHECK(opened.ok());
    table = *std::move(opened);
    buffers = &table->Attached<fs::PutBuffers>();
  }

  fs::VorClient* client;
  fs::InodeRef table;
  fs::PutBuffers* buffers = nullptr;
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
        auto* row = new BenchRow((n % 100) * 100000000000000ull + n, &value);
        VORN_CHECK(table.buffers->PutRow(row, fs::EncodedSizeBound(*row)).ok());
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  VORN_CHECK(table.buffers->FlushPutBuffers().ok());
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
