#pragma once

// What happens once in a process, on its first connection through any door. After a failure the
// next connection starts over. Any thread or fiber but an RPC thread; these wait.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/status.h"
#include "config/init_params.h"
#include "vorn/export.h"

namespace vorn::fs {

class FCClusterConfParser;
class GTrace;

struct StartupOptions {
  std::optional<std::string> trace_path = {};
  bool debug_program = false;  // Starts a dispatch thread, as VORN_ENABLE_CLIENT_DEBUG_TOOL does.
  int rpc_threads = 1;         // VORN_CLIENT_NUM_RPC_THREADS holds over it.
  uint32_t trace_string_size = 64;
  std::string clusters_file = {};  // Empty for the installed one.
  std::string process_name = {};
  std::optional<std::string> core_site_override = {};
};

// The C doors' road: the parameters are clientInitParams() overlaid with core-site.xml.
Status init(const StartupOptions& options = {});

// The Java door's road. Null `params` leaves every setting as it is built in.
Status JavaInit(const VorClientInitParams* params, int rpc_threads);

// Null until the first start-up has been tried. Never destroyed.
FCClusterConfParser* ClusterTable();

// The parameters of the C doors. Changes reach the process's settings only before start-up.
VorClientInitParams clientInitParams();
void EditClientInitParams(const std::function<void(VorClientInitParams&)>& edit);

// Gives the number of writer threads that was set before. EINVAL unless `count` is positive.
VORN_EXPORT Result<int> setWriterThreads(int count);

// What a host of the table client chooses ahead of start-up. Zero and nothing change nothing.
struct DBClientOptions {
  GTrace* trace_log = nullptr;
  int writer_threads = 0;
  int put_buffer_threshold_mb = 0;
  int rpc_timeout_sec = 0;
  std::optional<bool> hard_mount = {};
  std::optional<bool> skip_core_site_xml = {};
};
VORN_EXPORT Status SetDBClientOptions(const DBClientOptions& options);

}  // namespace vorn::fs
