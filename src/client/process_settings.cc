/*
 * Settles process-wide settings from the first connection's parameters and a few environment
 * variables. hadoop_common_init copies the parameters into the one ProcessSettings object and then
 * runs the Apply steps in order; some fill that object, others write globals and static members of
 * the RPC, cache and thread pool code. Values that are absent or out of range mostly keep a
 * default or are pulled to a limit, so a bad number does not stop start-up. The steps take no lock
 * around the settings, so they must finish before other threads read them.
 */
#include "client/process_settings.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/environment.h"
#include "base/page_pool.h"
#include "base/shmem.h"
#include "base/strings.h"
#include "base/trace.h"
#include "base/trace/gtrace.h"
#include "cldb/cache_settings.h"
#include "dispatch/task_executor.h"
#include "dispatch/vorn_thread_pool.h"
#include "rpc/rpc_binding.h"

namespace vorn::fs {
namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr int kMinRpcTimeoutSec = 30;
constexpr int kMinShmemPages = 2560;

// Keeps unset apart from unreadable: an unset variable gives nullopt, one without a leading number
// gives 0, which the size checks below then report as too low.
std::optional<int64_t> NumberFromEnv(const char* name) {
  const std::optional<std::string> text = GetEnv(name);
  return text ? std::optional(ParseLeadingNumber(*text).value_or(0)) : std::nullopt;
}

// Zero and negative values leave the target as it was. T may also be an atomic.
template <typename T>
void SetIfPositive(T* setting, int64_t value) {
  if (value > 0) *setting = value;
}

// Settles three page counts. With 2560 pages, a 25 percent read-ahead share and 16 MiB of
// additional memory, the share is 640 pages, the large page pool 2048 and the total 4608.
void getEnvShMemVariables(int64_t pages, ProcessSettings* settings) {
  // An empty optional compares as less than any number, so an unset variable fails this test and
  // the next one, and the count passed in stays without a log line.
  if (const auto wanted = NumberFromEnv("VORN_CLIENT_SHMEM"); wanted >= kMinShmemPages) {
    pages = *wanted;
  } else if (wanted) {
    VORN_ERROR(Client, "Minimum value for VORN_CLIENT_SHMEM is 2560 pages (i.e, 20 MB)");
  }

  int64_t percent = NumberFromEnv("VORN_CLIENT_RASHARE").value_or(0);
  if (percent < 0 || percent > 100) {
    VORN_ERROR(Client,
               "Invalid value for env variable VORN_CLIENT_RASHARE, value should be between 0 to "
               "100 percentage");
    percent = 0;
  }

  constexpr int64_t kMinAdditionalBytes = 16 * kMiB;
  std::optional<int64_t> additional = NumberFromEnv("VORN_CLIENT_ADDITIONAL_SHMEM");
  if (additional && *additional < kMinAdditionalBytes) {
    VORN_ERROR(Client, "Too low value for env variable VORN_CLIENT_ADDITIONAL_SHMEM %lld %s",
               *additional, GetEnv("VORN_CLIENT_ADDITIONAL_SHMEM").value_or(""));
    // Low values, 0 included, are raised to 16 MiB and not dropped; leaving the variable unset is
    // what gives no extra pool.
    additional = kMinAdditionalBytes;
  }

  // The read-ahead share is taken before the large page pool is added, so additional memory does
  // not enlarge it.
  pages = std::min<int64_t>(pages, INT32_MAX);
  settings->readahead_share_pages = static_cast<float>(percent) / 100 * static_cast<float>(pages);
  settings->large_page_pool_pages = additional.value_or(0) / kPageSize;
  settings->shmem_pages = pages + settings->large_page_pool_pages;
}

void ApplySharedMemory(ProcessSettings* settings) {
  // Being a reference, this also changes the stored parameters when a small positive size is
  // raised to 2560. Zero and negative sizes stay there as they are.
  int& pages = settings->params.memPoolSize;
  if (pages > 0) pages = std::max(pages, kMinShmemPages);
  getEnvShMemVariables(std::max(pages, 0), settings);

  VORN_DEBUG(Client, "shmemsize: %d raSize: %d largePagePoolSize: %d", settings->shmem_pages,
             settings->readahead_share_pages, settings->large_page_pool_pages);
  const Status status = shmem.Init(settings->shmem_pages, settings->readahead_share_pages,
                                   settings->large_page_pool_pages);
  if (!status.ok()) PrintFormat(stderr, "%s\n", ErrorText(status));
}

// The order matters: the connect timeout is capped by timeoutSeconds_, which SetRpcTimeoutSec may
// just have changed. With rpcTimeoutSec 30 one try gets 9 seconds, so a connectTimeout of 20000
// becomes 9000 milliseconds.
void ApplyTimeouts(const VorClientInitParams& params) {
  if (params.rpcTimeoutSec >= kMinRpcTimeoutSec) {
    SetRpcTimeoutSec(params.rpcTimeoutSec).IgnoreError();
  }

  VORN_DEBUG(Client, "connect timeout value : %d", params.connectTimeout);
  SetIfPositive(&RpcBinding::connectTimeoutMillis_,
                std::min<int64_t>(params.connectTimeout, RpcBinding::timeoutSeconds_ * 1000));

  if (const int64_t requested = params.bindingInactiveThreshold; requested != 0) {
    constexpr int64_t kShortestSeconds = 300;
    // Three quarters of the request, but at least 300 seconds: 1000 gives 750, while 200 gives 150
    // and so 300. A request of 1 rounds down to 0 and is not raised.
    const int64_t share = requested * 3 / 4;
    const int64_t seconds = share == 0 ? 0 : std::max(share, kShortestSeconds);
    // The threshold is in tenths of a second, so 750 seconds is stored as 7500.
    RpcBinding::inactiveThreshold100Millis_ = std::min<int64_t>(seconds * 10, UINT32_MAX);
    VORN_DEBUG(Client, "binding inactive threshold seconds : requested %d actual %d", requested,
               seconds);
  }
}

void ApplyLocationCache(const VorClientInitParams& params) {
  if (!params.hardMount) DisableHardMount(true);
  SetIfPositive(&g_highMemoryThresholdPercentageToDie, params.highMemoryThresholdPercentageToDie);
  g_rpcServerSelectFuncType = params.rpcServerSelectFuncType;
  shuffleCldbBindings = params.shuffleCldbBindings;

  if (const auto seconds = NumberFromEnv("VORN_CIDCACHE_EXPIRE_SECS")) {
    VORN_DEBUG(Client, "CidCache expiry = %lld", *seconds);
    SetExpireCidCacheInSecs(*seconds);
  }
}

void ApplyTableLimits(const VorClientInitParams& params, TableLimits* limits) {
  constexpr int kSmallestTabletLruKB = 64;
  if (params.tabletLruLimitKB > kSmallestTabletLruKB) {
    // Eight entries are allowed per kilobyte, so 128 KB gives 1024. The test is strict: 64 KB and
    // less keep the limit already set, 4099 by default.
    limits->tablet_lru_limit = 8 * int64_t{params.tabletLruLimitKB};
    VORN_DEBUG(Client, "Configuring tablet lru limit to %d", limits->tablet_lru_limit);
  } else if (params.tabletLruLimitKB > 0) {
    VORN_DEBUG(Client, "Ingnoring config for tablet lru limit as %d", 8 * params.tabletLruLimitKB);
  }

  SetIfPositive(&limits->put_buffer_memory_threshold, params.dbPutThresholdMB * kMiB);
  SetIfPositive(&limits->put_buffer_flush_interval_sec, params.dbPutThresholdSec);
  SetIfPositive(&limits->target_put_buffer_size, params.dbPutBufSize);
  SetIfPositive(&limits->schema_ttl_millis, params.dbTableSchemaTTLMillis);
  SetIfPositive(&limits->tablet_map_ttl_millis, params.dbTabletMapTTLMillis);
  SetIfPositive(&limits->cache_max_lru_size, params.dbTableCacheMaxLruSizeMB * kMiB);
  SetIfPositive(&limits->cache_max_size, params.dbTableCacheMaxSizeMB * kMiB);
  SetIfPositive(&limits->bulk_load_queue_size, params.blQueueSizeMB * kMiB);
  SetIfPositive(&limits->bulk_load_flags, params.blFlags);
  // Must follow both assignments, since either size may have kept its default: with a total of 100
  // MB and no LRU size given, the default LRU size of 128 MB comes down to 100.
  limits->cache_max_lru_size = std::min(limits->cache_max_lru_size, limits->cache_max_size);
}

void TraceTableLimits(const TableLimits& limits) {
  VORN_DEBUG(Client,
             "PutBuffer memory threshold = %llu MB, flush interval = %lld secs, bufferSize =  %lld "
             "bytes,  rpcServerSelectFuncType: %llu",
             limits.put_buffer_memory_threshold / kMiB, limits.put_buffer_flush_interval_sec,
             limits.target_put_buffer_size, GetRpcServerFuncType());
  VORN_DEBUG(Client, "Schema ttl = %llu milliseconds", limits.schema_ttl_millis);
  VORN_DEBUG(Client, "TabletMap ttl = %llu milliseconds", limits.tablet_map_ttl_millis);
  VORN_DEBUG(Client, "tableCacheMaxLruSize = %lld bytes", limits.cache_max_lru_size);
  VORN_DEBUG(Client, "tableCacheMaxSize = %lld bytes", limits.cache_max_size);
  VORN_DEBUG(Client, "BulkLoader queueSz= %lldMB flags=%lld", limits.bulk_load_queue_size / kMiB,
             limits.bulk_load_flags);
}

// The user database's lookups start from these sizes, and grow them as far as a record needs.
void TraceLookupBufferSizes() {
  // sysconf gives -1 when the system names no size. Both answers are only logged.
  const int64_t user = sysconf(_SC_GETPW_R_SIZE_MAX);
  const int64_t group = sysconf(_SC_GETGR_R_SIZE_MAX);
  if (user <= 0) {
    VORN_WARN(Client, "Failed to get User buffersize, using default");
  } else {
    VORN_DEBUG(Client, "User buffersize = %lld", user);
  }
  if (group <= 0) {
    VORN_WARN(Client, "Failed to get Group buffersize, using default");
  } else {
    VORN_DEBUG(Client, "Group buffersize = %lld", group);
  }
}

void ApplyIdentity(VorClientInitParams* params) {
  TraceLookupBufferSizes();
  if (params->uidCacheTimeoutSeconds != 0) {
    VORN_INFO(Client, "Uid cache timeout set to %d seconds", params->uidCacheTimeoutSeconds);
  } else {
    VORN_INFO(Client, "Uid cache is disabled");
  }
  if (params->ticketRefreshInterval <= 0) {
    // Written to the stored copy, so later readers of the settings see a usable interval while the
    // caller's parameters stay as they were.
    params->ticketRefreshInterval = VorClientInitParams().ticketRefreshInterval;
  }
  checkAndSetPrivilegedProcess();
}

void ApplyThreads(ProcessSettings* settings) {
  settings->writer_threads = settings->params.WriterThreads();
  VornThreadPool::SetFileQueueCount(settings->params.dbAsyncWorkThreads);
  // A negative count becomes 0 before the cast, since -1 as a 32-bit unsigned would turn into
  // 4294967295.
  const auto count = [](int value) { return static_cast<unsigned>(std::max(value, 0)); };
  VornThreadPool::SetPoolSettings(
      {.threads = count(settings->params.numThreadPoolThreads),
       .highPriorityThreads = count(settings->params.highPriThreadPoolThreads),
       .maxQueueSize = count(settings->params.maxThreadPoolQueueSize),
       .batchSize = count(settings->params.maxThreadPoolBatchSize)});

  settings->use_async_data_procs = GetEnv("VORN_USE_ASYNC_DATA_PROCS") == "1";
  if (settings->use_async_data_procs) {
    constexpr int kExecutorThreads = 2;
    VornThreadPool::Init();
    AsyncTaskExecutor::Init(kExecutorThreads).IgnoreError();
  }
}

}  // namespace

std::atomic<int64_t> slowOpsTraceThreshold = 0;
std::atomic<bool> configuredLocalIO = true;
std::atomic<bool> isPrivilegedProcess = false;
bool g_isNfs4Client = false;
std::atomic<bool> g_isPelk = false;

// The object is created on first use, which C++ makes thread-safe, and is never deleted, so
// threads still running at process exit can go on reading it.
ProcessSettings& MutableSettings() {
  static auto* const settings = new ProcessSettings;
  return *settings;
}

const ProcessSettings& Settings() { return MutableSettings(); }

void hadoop_common_init(const VorClientInitParams& params) {
  ProcessSettings& settings = MutableSettings();
  // The copy comes first because ApplySharedMemory and ApplyIdentity correct values in it.
  settings.params = params;

  // Set before the Apply steps so that their debug lines obey the requested level.
  if (params.allTrace) SetTracing(*params.allTrace);
  if (params.disableLocalIO) configuredLocalIO = false;
  SetIfPositive(&slowOpsTraceThreshold, params.slowOpsThreshold);

  ApplySharedMemory(&settings);
  ApplyTimeouts(params);
  ApplyLocationCache(params);
  ApplyIdentity(&settings.params);
  ApplyTableLimits(params, &settings.tables);
  TraceTableLimits(settings.tables);
  ApplyThreads(&settings);
}

void enablePrivilegedProcessAccess(bool on) { isPrivilegedProcess = on; }

void checkAndSetPrivilegedProcess() {
  // This can only turn the flag on, so a host that has already called
  // enablePrivilegedProcessAccess with true keeps that when the variable is absent.
  if (GetEnv("VORN_DAEMON") == "lumivar") isPrivilegedProcess = true;
}

Status SetRpcTimeoutSec(int seconds) {
  if (seconds < kMinRpcTimeoutSec) {
    PrintFormat(stderr, "seconds should be either 0 or >= %d \n", kMinRpcTimeoutSec);
    return Status(EINVAL);
  }

  // Three tries, with a second's pause between them.
  constexpr int kLongestTry = 300;
  // The 2 stands for the two pauses. 30 gives (30 - 2) / 3 = 9 seconds a try, 904 gives 300, and
  // 905 gives 301, which is refused and leaves timeoutSeconds_ unchanged. The remainder is
  // dropped, so 30 and 31 act alike.
  const int per_try = (seconds - 2) / 3;
  if (per_try > kLongestTry) return Status(EINVAL);
  RpcBinding::timeoutSeconds_ = per_try;
  return Status::Ok();
}

void SetTracing(std::string_view level_name) {
  using enum Module;
  constexpr Module kClientModules[] = {Cidcache,
                                       Client,
                                       Fidcache,
                                       Fidmap,
                                       Inode,
                                       JniCommon,
                                       Module::Shmem,
                                       Table,
                                       FSCommon,
                                       LibHdfsApi,
                                       LibHdfsApiSupport,
                                       LibHdfsFCClusterConf,
                                       Tabletcache,
                                       BulkLoadClient,
                                       ApiCommon,
                                       StreamsClient,
                                       StreamsProducer,
                                       StreamsListener,
                                       FuseAPI,
                                       Fuse,
                                       Fusell,
                                       FuseOps,
                                       FuseOpsAsync,
                                       FuseCommonAsync,
                                       FuseSupportAsync,
                                       FuseMonitor,
                                       FuseIno,
                                       ProfileRpc,
                                       NFSExport,
                                       NFSHandle,
                                       UniqCache,
                                       DirentCache,
                                       Volcache,
                                       Pathcache,
                                       TTokenCache,
                                       Policycache};

  // An unknown name returns before anything is touched, so the module levels and the log's mode
  // stay as they are.
  const std::optional<TraceLevel> level = ParseTraceLevel(level_name);
  if (!level) return;
  for (const Module module : kClientModules) SetModuleLevel(module, *level);
  if (GTrace* log = GT) log->SetMode(TraceMode::kImmediate);
}

}  // namespace vorn::fs
