// Bulk loads against the cluster: rows of 1 KiB in one family cut into segments, written as
// segment files and imported, from the first row appended to the return of the load's end.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "base/check.h"
#include "client/vor_client.h"
#include "file/names/close.h"
#include "file/names/path_walker.h"
#include "items.h"
#include "proto/dbserver.pb.h"
#include "table/bulk/bulk_load_row.h"
#include "table/bulk/bulk_loader.h"
#include "table/core/family_admin.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_creator.h"
#include "table/core/table_opener.h"
#include "vorn/hdfs_host.h"

namespace vorn::bench {
namespace {

constexpr size_t kRowBytes = 1024;
constexpr int kTablets = 4;

// An 8-byte big-endian key: the rows spread evenly over the whole key space, so that the tablets
// and the partitions that the cluster cuts evenly over it take equal shares.
std::string KeyAt(uint64_t position) {
  std::string key(8, '\0');
  for (int i = 0; i < 8; ++i) key[i] = static_cast<char>(position >> (56 - 8 * i));
  return key;
}

// A table of four tablets and one uncompressed family, in bulk-load mode or not. Its path.
std::string MakeTable(Session& session, fs::VorClient& client, bool bulk_load) {
  static std::atomic<int> made = 0;
  const std::string name = "bulk-" + std::to_string(made++);
  fs::TableClient& tables = client.Attached<fs::TableClient>();
  const fs::WalkResult parent = client.Attached<fs::PathWalker>().LookupFid(session.directory);
  VORN_CHECK(parent.ok());
  fs::TableAttr attr;
  if (bulk_load) attr.set_bulkload(true);
  std::vector<std::string> split_keys;
  for (int i = 1; i < kTablets; ++i) split_keys.push_back(KeyAt(uint64_t(i) << 62));
  const auto table = tables.creator().CreatePreSplitTableRPC(
      {.name = name, .parent = parent.fid, .mode = 0644, .attr = &attr}, split_keys);
  VORN_CHECK(table.ok());
  VORN_CHECK(tables.families().CreateColumnFamily(*table, "f", fs::ColumnFamilyAttr()).ok());
  return session.directory + "/" + name;
}

// One load of the session's size into a new table; its throughput and peak memory.
std::vector<double> Load(Session& session, bool bulk_load) {
  fs::VorClient& client = *fs::GetVorClntFromFS(session.fs);
  const std::string path = MakeTable(session, client, bulk_load);
  auto opened = client.Attached<fs::TableClient>().opener().OpenTable(path);
  VORN_CHECK(opened.ok());
  fs::Inode& table = **opened;
  std::vector<uint32_t> families;
  table.Attached<fs::Table>().GetSchemaFamilyIds(&families);
  VORN_CHECK(families.size() == 1);

  const uint64_t rows = std::max<uint64_t>(1, session.file_bytes / kRowBytes);
  const uint64_t step = UINT64_MAX / rows;
  const std::string value(kRowBytes, 'v');
  fs::BulkLoader loader;
  VORN_CHECK(loader.Init(client, table, "").ok());
  fs::BulkLoadRow row;
  row.familyCount = 1;
  row.families[0] = {.familyId = families[0], .data = value.data(), .length = value.size()};
  ResetPeakMemory();
  const Clock::time_point start = Clock::now();
  for (uint64_t i = 0; i < rows; ++i) {
    const std::string key = KeyAt(i * step);
    row.key = key.data();
    row.keyLength = key.size();
    VORN_CHECK(loader.AppendRow(row).ok());
  }
  VORN_CHECK(loader.FinishBulkLoad().ok());
  const double throughput = BytesPerSecond(rows * kRowBytes, start);
  const double memory = PeakMemoryMiB();
  VORN_CHECK(fs::Close(std::move(*opened), true).ok());
  VORN_CHECK(hdfsDelete(session.fs, path.c_str(), /*recursive=*/0) == 0);
  return {throughput, memory};
}

}  // namespace

std::vector<Item> BulkItems() {
  return {
      {.name = "bulk-load",
       .work = "a full load of rows of 1 KiB into a table of four tablets, imports included",
       .figures = {{"throughput", Scale::kThroughput, Bar{.value = 0.5}},
                   {"peak-memory", Scale::kMemory, Bar{.value = 256, .at_most = true}}},
       .sample = [](Session& session) { return Load(session, true); }},
      {.name = "bulk-load-incremental",
       .work = "the same into four tablets of four partitions each, not in bulk-load mode",
       .figures = {{"throughput", Scale::kThroughput, Bar{.value = 0.4}},
                   {"peak-memory", Scale::kMemory}},
       .sample = [](Session& session) { return Load(session, false); }},
  };
}

}  // namespace vorn::bench
