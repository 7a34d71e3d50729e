#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "measure.h"
#include "vorn/hdfs.h"

// The work items of vorn-bench: each names what it does, the figures it yields and their bars.

namespace vorn::bench {

// What the items of one run share.
struct Session {
  hdfsFS fs = nullptr;
  std::string directory;    // where the items make their files
  uint64_t file_bytes = 0;  // the size of a large file
  std::string cldb_host;    // a CLDB, as "address:port"
};

struct Item {
  std::string name;
  std::string work;  // what it does, in a line
  std::vector<FigureSpec> figures;
  bool secure = false;  // runs against a secure cluster, and only there
  int rpc_threads = 0;  // 0 for the default
  // A run of minutes: sampled once, and run only when named.
  bool long_run = false;
  std::function<void(Session&)> prepare = [](Session&) {};
  std::function<std::vector<double>(Session&)> sample;
};

// Writes `bytes` in calls of 64 KiB and closes, which stores the last of them.
void WriteFile(hdfsFS fs, const std::string& path, uint64_t bytes);

// In the order of the table in docs/performance.md.
const std::vector<Item>& Items();

// The items of each kind, joined by `Items`.
std::vector<Item> RpcItems();
std::vector<Item> FileItems();
std::vector<Item> AsyncItems();
std::vector<Item> NameItems();
std::vector<Item> SegmentItems();
std::vector<Item> BulkItems();
std::vector<Item> TableItems();
std::vector<Item> KvItems();
std::vector<Item> PutItems();
std::vector<Item> RowItems();
std::vector<Item> ScanItems();
std::vector<Item> JsonItems();
std::vector<Item> StreamItems();
std::vector<Item> JavaItems();
std::vector<Item> HbItems();
std::vector<Item> BucketItems();
std::vector<Item> GatewayItems();
std::vector<Item> ScaleItems();

}  // namespace vorn::bench
