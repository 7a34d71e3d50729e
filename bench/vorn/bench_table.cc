#include "bench_table.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "base/check.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "file/names/parent_fid.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/rowcol_encoder.h"
#include "table/core/family_admin.h"
#include "table/core/table_client.h"
#include "table/core/table_creator.h"
#include "table/core/table_opener.h"
#include "table/put/row_encoding.h"
#include "table/put/row_objects.h"
#include "table/scan/scanner.h"
#include "vorn/hdfs_host.h"

namespace vorn::bench {
namespace {

// A row of a 16-byte key and one cell.
class BenchRow : public fs::ApiCommonPut {
 public:
  BenchRow(uint64_t number, const std::string* value) : value_(value) {
    std::snprintf(key_, sizeof key_, "%016llu", static_cast<unsigned long long>(number));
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

}  // namespace

std::string BenchKey(uint64_t number) {
  char key[kKeyBytes + 1];
  std::snprintf(key, sizeof key, "%016llu", static_cast<unsigned long long>(number));
  return key;
}

std::string MakeBenchTable(Session& session, const std::string& name,
                           const std::vector<std::string>& splits) {
  fs::VorClient* client = fs::GetVorClntFromFS(session.fs);
  fs::TableClient& tables = client->Attached<fs::TableClient>();
  const std::string path = session.directory + "/" + name;
  const fs::Result<fs::VorClntFileAttr> parent = fs::GetParentFid(*client, path);
  VORN_CHECK(parent.ok());
  const fs::Result<fs::Fid> made = tables.creator().CreatePreSplitTableRPC(
      {.name = name, .parent = parent->fid, .mode = 0644}, splits);
  VORN_CHECK(made.ok());
  VORN_CHECK(tables.families().CreateColumnFamily(*made, "f", {}).ok());
  return path;
}

BenchTable::BenchTable(Session& session, const std::string& name,
                       const std::vector<std::string>& splits)
    : BenchTable([&] {
        const std::string path = MakeBenchTable(session, name, splits);
        fs::Result<fs::InodeRef> opened =
            fs::GetVorClntFromFS(session.fs)->Attached<fs::TableClient>().opener().OpenTable(path);
        VORN_CHECK(opened.ok());
        return *std::move(opened);
      }()) {}

BenchTable::BenchTable(fs::InodeRef opened)
    : table(std::move(opened)), buffers(&table->Attached<fs::PutBuffers>()) {}

void PutBenchRow(BenchTable& table, uint64_t number, const std::string* value) {
  auto* row = new BenchRow(number, value);
  VORN_CHECK(table.buffers->PutRow(row, fs::EncodedSizeBound(*row)).ok());
}

Scanned ScanWhole(fs::Table& table) {
  constexpr int kRowsPerStep = 1000;
  std::vector<fs::ScannedRow> rows(kRowsPerStep);
  Scanned scanned;
  const auto scanner = std::make_shared<fs::Scanner>();
  VORN_CHECK(scanner->Init(table, {}).ok());
  for (;;) {
    int returned = 0;
    VORN_CHECK(scanner->Next(kRowsPerStep, rows.data(), &returned, nullptr) == 0);
    if (returned == 0) break;
    for (int i = 0; i < returned; ++i) scanned.bytes += rows[i].key_len + rows[i].value_len;
    scanned.rows += returned;
  }
  scanner->Close();
  return scanned;
}

}  // namespace vorn::bench
