#pragma once

#include <atomic>
#include <cstdint>

#include "base/ip_addr.h"
#include "config/init_params.h"

namespace vorn::fs {

// What start-up has settled for the whole process: the first connection's parameters win. It is
// written before the first client exists, so code that has a client reads it without a lock. The
// upper layers start their process-wide threads from it when they first need them.
struct ProcessSettings {
  VorClientInitParams params;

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

}  // namespace vorn::fs
