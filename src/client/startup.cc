#include "client/startup.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "base/environment.h"
#include "base/strings.h"
#include "base/trace.h"
#include "base/trace/gtrace.h"
#include "client/client_registry.h"
#include "client/process_settings.h"
#include "client/user_info.h"
#include "client/vor_client.h"
#include "client/working_directory.h"
#include "config/cluster_table.h"
#include "config/settings_files.h"
#include "dispatch/fork_guard.h"
#include "dispatch/task_executor.h"
#include "dispatch/waiting_lock.h"
#include "rpc/rpc_thr.h"
#include "security/security.h"

namespace vorn::fs {
namespace {

struct Process {
  WaitingLock clientInitMutex;
  std::atomic<bool> clientInit = false;

  // Each attempt reads the files anew. An earlier table stays, for whoever holds one of its
  // entries.
  std::vector<std::unique_ptr<FCClusterConfParser>> tables;  // Guarded by clientInitMutex.
  std::atomic<FCClusterConfParser*> ccp = nullptr;

  Mutex params_mutex;
  VorClientInitParams params;  // Guarded by params_mutex.
  std::atomic<bool> skip_core_site_xml = false;
};

Process& TheProcess() {
  static auto* const process = new Process;
  return *process;
}

Status StartOnce(const std::function<Status()>& start) {
  VORN_TRY(CheckNotForkedChild());
  Process& process = TheProcess();
  if (process.clientInit) return Status::Ok();

  const std::lock_guard lock(process.clientInitMutex);
  if (process.clientInit) return Status::Ok();
  // What starts now are threads and connections that a forked child would not have.
  RefuseForkedChildren();

  // It reads files and resolves names, which a fiber must not do on its queue.
  VORN_TRY(RunBlocking(start));
  process.clientInit = true;
  return Status::Ok();
}

void CreateClusterTable(const StartupOptions& options) {
  Process& process = TheProcess();
  process.ccp =
      process.tables
          .emplace_back(std::make_unique<FCClusterConfParser>(FCClusterConfParser::Options{
              .clusterOptions = &Security::GetSecurityInstance().cluster_options(),
              .path = options.clusters_file,
              .coreSiteOverride = options.core_site_override,
              .setTracing = SetTracing}))
          .get();
}

Status StartRpc(const RpcSettings& settings, int threads, bool bind_retries) {
  constexpr int kMaxBindRetries = 299;
  Status status = RpcThr::Initialize(settings, threads).status();
  for (int retry = 0; bind_retries && status == EADDRINUSE && retry < kMaxBindRetries; ++retry) {
    Sleep(Seconds(1));
    status = RpcThr::Initialize(settings, threads).status();
  }
  if (!status.ok()) PrintFormat(stderr, "Failed to initialize Rpc, error %s(%d)\n", status);
  return status;
}

Status common_init(RpcSettings rpc, int rpc_threads, bool bind_retries) {
  constexpr uint32_t kDefaultTimeoutSeconds = 99;
  InitGT().IgnoreError();
  RpcBinding::timeoutSeconds_ = kDefaultTimeoutSeconds;

  rpc.reserve_source_port = true;
  rpc.disable_vmsplice = true;
  if (rpc_threads != 0) VORN_TRY(StartRpc(rpc, rpc_threads, bind_retries));

  ProcessSettings& settings = MutableSettings();
  const std::vector<IpAddr> local = RpcThr::GetLocalIpAddresses();
  if (!local.empty()) settings.client_ip = local.front();

  const uint64_t host = settings.client_ip.hash() << 32;
  const auto pid = static_cast<uint32_t>(getpid());
  settings.readahead_client_id = host | pid;
  settings.scanahead_client_id = host | pid << 16;
  return Status::Ok();
}

Result<VorClientInitParams> ReadParams(const StartupOptions& options) {
  VorClientInitParams params = clientInitParams();
  if (!TheProcess().skip_core_site_xml) {
    VORN_TRY(parseOptions(&params, options.core_site_override, setWorkingDirectory));
    EditClientInitParams([&](VorClientInitParams& shared) { shared = params; });
  }
  return params;
}

Status StartForC(const StartupOptions& options) {
  const char* trace_path = options.trace_path ? options.trace_path->c_str() : nullptr;
  InitGT(nullptr, trace_path, options.trace_string_size).IgnoreError();

  // Clusters can be looked up even after a start-up that failed.
  const Result<VorClientInitParams> params = ReadParams(options);
  CreateClusterTable(options);
  VORN_TRY(params);
  VORN_TRY(apiCommonInitSpoofedUser(params->spoofedUser, params->spoofedUid, params->spoofedGroup,
                                    params->spoofedGid));

  const int threads_from_env = Atoi(GetEnv("VORN_CLIENT_NUM_RPC_THREADS").value_or(""));
  VORN_TRY(common_init({.process_name = options.process_name,
                        .cluster_name = ClusterTable()->GetDefaultClusterName().value_or(""),
                        .dispatch_threads = options.debug_program || IsClientDebugToolEnabled()},
                       threads_from_env > 0 ? threads_from_env : options.rpc_threads,
                       params->bindRetries));
  hadoop_common_init(*params);

  if (WorkingDirectory().empty()) VORN_TRY(setWorkingDirectory("/user/$USERNAME"));
  if (params->staleClientCleanInt <= 0) return Status::Ok();
  return ClientRegistry::Instance().StartCleaner(Seconds(params->staleClientCleanInt));
}

Status StartForJava(const VorClientInitParams* params, int rpc_threads) {
  const Status status = common_init({}, rpc_threads, params != nullptr && params->bindRetries);
  if (!status.ok()) {
    VORN_ERROR(Client, "common_init: failed with err: %d", -status.code());
    return status;
  }

  CreateClusterTable({});
  if (params != nullptr) hadoop_common_init(*params);
  VORN_DEBUG(Client, "JavaInit: succeeded");
  return Status::Ok();
}

}  // namespace

Status init(const StartupOptions& options) {
  return StartOnce([&] { return StartForC(options); });
}

Status JavaInit(const VorClientInitParams* params, int rpc_threads) {
  const Status status = StartOnce([&] { return StartForJava(params, rpc_threads); });
  if (!status.ok()) VORN_ERROR(Client, "JavaInit: failed with err: %d", -status.code());
  return status;
}

FCClusterConfParser* ClusterTable() { return TheProcess().ccp; }

VorClientInitParams clientInitParams() {
  const MutexLock lock(TheProcess().params_mutex);
  return TheProcess().params;
}

void EditClientInitParams(const std::function<void(VorClientInitParams&)>& edit) {
  const MutexLock lock(TheProcess().params_mutex);
  edit(TheProcess().params);
}

Result<int> setWriterThreads(int count) {
  if (count <= 0) return Status(EINVAL);

  int previous = 0;
  EditClientInitParams([&](VorClientInitParams& params) {
    previous = std::exchange(params.hdfsNumWriterThreads, count);
    params.numWriters = count;
  });
  return previous;
}

Status SetDBClientOptions(const DBClientOptions& options) {
  if (options.writer_threads < 0) return Status(EINVAL);

  EditClientInitParams([&](VorClientInitParams& params) {
    if (options.writer_threads != 0) params.numThreadsOverride = options.writer_threads;
    if (options.put_buffer_threshold_mb != 0) {
      params.dbPutThresholdMB = options.put_buffer_threshold_mb;
    }
    if (options.rpc_timeout_sec != 0) {
      params.rpcTimeoutSec = options.rpc_timeout_sec;
      params.rpcTimeoutOverridden = true;
    }
    if (options.hard_mount) {
      params.hardMount = *options.hard_mount;
      params.hardMountOverridden = true;
    }
  });
  if (options.skip_core_site_xml) TheProcess().skip_core_site_xml = *options.skip_core_site_xml;
  return options.trace_log != nullptr ? InitGT(options.trace_log) : Status::Ok();
}

}  // namespace vorn::fs
