#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "base/ip_addr.h"
#include "base/status.h"
#include "config/init_params.h"
#include "vorn/export.h"

namespace vorn::fs {

// The limits of the table client, in bytes unless they say otherwise.
struct TableLimits {
  int64_t tablet_lru_limit = 4099;          // Entries.
  int64_t put_buffer_memory_threshold = 0;  // Here and below, 0 is the table client's own choice.
  int64_t put_buffer_flush_interval_sec = 0;
  int64_t target_put_buffer_size = 0;
  int64_t schema_ttl_millis = 10000;
  int64_t tablet_map_ttl_millis = 3600000;
  int64_t cache_max_lru_size = 128 << 20;
  int64_t cache_max_size = 150 << 20;
  int64_t bulk_load_queue_size = 128 << 20;
  int bulk_load_flags = 0;
};

// What start-up has settled for the whole process: the first connection's parameters win. It is
// written before the first client exists, so code that has a client reads it without a lock. The
// upper layers start their process-wide threads from it when they first need them.
struct ProcessSettings {
  VorClientInitParams params;
  TableLimits tables;

  int writer_threads = 16;  // Of the write queue.

  bool use_async_data_procs = false;  // Reads and writes run on the file's dispatch queue.

  IpAddr client_ip;
  uint64_t readahead_client_id = 0;
  uint64_t scanahead_client_id = 0;

  // In pages of 8 KiB.
  uint32_t shmem_pages = 0;
  uint32_t readahead_share_pages = 0;
  uint32_t large_page_pool_pages = 0;
};

const ProcessSettings& Settings();

// These may change while the process runs.

// Milliseconds from which a request is logged as slow; 0 for never.
extern std::atomic<int64_t> slowOpsTraceThreshold;

// A server on this machine may be reached through shared memory.
extern std::atomic<bool> configuredLocalIO;

// The process is one of the cluster's own daemons, and its requests say so.
extern std::atomic<bool> isPrivilegedProcess;
VORN_EXPORT void enablePrivilegedProcessAccess(bool on);
void checkAndSetPrivilegedProcess();  // By VORN_DAEMON.

// Set by a host that is an NFSv4 server, before it connects; never by the library.
VORN_EXPORT extern bool g_isNfs4Client;

// The process is the object-store gateway, and has set itself up as that.
VORN_EXPORT extern std::atomic<bool> g_isPelk;

// Applies the parameters, and the environment variables that go with them, to the whole process.
// For start-up alone, as is MutableSettings.
void hadoop_common_init(const VorClientInitParams& params);
ProcessSettings& MutableSettings();

// Sets how long a caller may wait for a server, over three tries. EINVAL outside 30 to 904.
VORN_EXPORT Status SetRpcTimeoutSec(int seconds);

// Puts the client's trace modules at the level of that name, if there is one, and has lines
// written as they are logged.
void SetTracing(std::string_view level_name);

}  // namespace vorn::fs
