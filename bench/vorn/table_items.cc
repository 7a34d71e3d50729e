// Tables: a request of the table service that waits, and the tablet cache under many threads.

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/check.h"
#include "client/client_stats.h"
#include "client/vor_client.h"
#include "file/inode/inode_ref.h"
#include "file/names/parent_fid.h"
#include "items.h"
#include "proto/dbserver.pb.h"
#include "table/core/table.h"
#include "table/core/table_attrs.h"
#include "table/core/table_client.h"
#include "table/core/table_creator.h"
#include "table/core/table_opener.h"
#include "table/core/tablet_locator.h"
#include "vorn/hdfs_host.h"

namespace vorn::bench {
namespace {

constexpr int kAttrReads = 5000;
constexpr int kTablets = 4000;
constexpr int kLookupThreads = 8;
constexpr int kLookupsPerThread = 200'000;

fs::TableClient& TablesOf(Session& session) {
  return fs::GetVorClntFromFS(session.fs)->Attached<fs::TableClient>();
}

// A table of the session's directory, split at the keys given.
fs::Fid MakeTable(Session& session, const std::string& name,
                  const std::vector<std::string>& split_keys) {
  fs::TableClient& tables = TablesOf(session);
  const fs::Result<fs::VorClntFileAttr> parent =
      fs::GetParentFid(tables.client(), session.directory + "/" + name);
  VORN_CHECK(parent.ok());
  const fs::NewTable table = {.name = name, .parent = parent->fid, .mode = 0644};
  const fs::Result<fs::Fid> made = split_keys.empty()
                                       ? tables.creator().CreateTableRPC(table)
                                       : tables.creator().CreatePreSplitTableRPC(table, split_keys);
  VORN_CHECK(made.ok());
  return *made;
}

fs::Fid& SmallTable() {
  static fs::Fid table;
  return table;
}

std::vector<double> AttrReads(Session& session) {
  fs::TableAttrs& attrs = TablesOf(session).attrs();
  fs::GetTableSchemaResponse reply;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kAttrReads; ++i) {
    VORN_CHECK(attrs.GetTableAttr(SmallTable(), false, false, &reply).ok());
  }
  return {MicrosecondsSince(start) / kAttrReads};
}

// The open table of many tablets, each of them in the cache, and a key inside each.
struct SplitTable {
  fs::InodeRef inode;
  std::vector<std::string> keys;
};

SplitTable& Split() {
  static SplitTable split;
  return split;
}

void PrepareTablets(Session& session) {
  std::vector<std::string> split_keys;
  for (int i = 1; i < kTablets; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%06d", i);
    split_keys.emplace_back(key);
  }
  const fs::Fid fid = MakeTable(session, "tablets", split_keys);
  fs::TableClient& tables = TablesOf(session);
  fs::Result<fs::InodeRef> opened = tables.opener().OpenTableWithFid(fid);
  VORN_CHECK(opened.ok());
  SplitTable& split = Split();
  split.inode = *std::move(opened);

  split.keys.push_back("a");
  for (const std::string& key : split_keys) split.keys.push_back(key + "x");
  fs::Table& table = split.inode->Attached<fs::Table>();
  for (const std::string& key : split.keys) {
    VORN_CHECK(tables.locator().GetTabletEntry(table, key).ok());
  }
}

// The figures: look-ups of all threads together, the requests that they sent, and the peak of
// memory.
std::vector<double> CachedLookups(Session& session) {
  fs::TabletLocator& locator = TablesOf(session).locator();
  SplitTable& split = Split();
  fs::Table& table = split.inode->Attached<fs::Table>();
  const int64_t requests_before = fs::clientStats.allRpcs.done.load();
  ResetPeakMemory();
  const Clock::time_point start = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kLookupThreads; ++t) {
      threads.emplace_back([&, t] {
        std::minstd_rand random(static_cast<unsigned>(t + 1));
        std::uniform_int_distribution<size_t> pick(0, split.keys.size() - 1);
        for (int i = 0; i < kLookupsPerThread; ++i) {
          VORN_CHECK(locator.GetTabletEntry(table, split.keys[pick(random)]).ok());
        }
      });
    }
  }
  const double rate = double{kLookupThreads} * kLookupsPerThread / MicrosecondsSince(start);
  const double memory = PeakMemoryMiB();
  const int64_t requests = fs::clientStats.allRpcs.done.load() - requests_before;
  return {rate, static_cast<double>(requests), memory};
}

}  // namespace

std::vector<Item> TableItems() {
  return {
      {.name = "table-call",
       .work = "GetTableAttr of a small table",
       .figures = {{"call", Scale::kLatency, Bar{.value = 2.0, .at_most = true}}},
       .prepare = [](Session& session) { SmallTable() = MakeTable(session, "small", {}); },
       .sample = AttrReads},
      {.name = "tablet-cache",
       .work = "8 threads look up random keys among 4,000 cached tablets of one table",
       .figures = {{"lookups", Scale::kRate, Bar{.value = 200}},
                   {"requests", Scale::kCount, Bar{.value = 0, .at_most = true}},
                   {"peak-memory", Scale::kMemory, Bar{.value = 64, .at_most = true}}},
       .prepare = PrepareTablets,
       .sample = CachedLookups},
  };
}

}  // namespace vorn::bench
