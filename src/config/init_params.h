#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::fs {

class VornTableMappingRules;

// The process's tunables, filled from core-site.xml or from the Java parameters object before the
// first client exists. Unless a comment says otherwise, 0 leaves a setting at its built-in value.
struct VorClientInitParams {
  int getTableOpenThresholdSec() const { return tableOpenThresholdSec; }
  bool IsScanBackGroundFetchEnabled() const { return !scanDisableBackgroundFetch; }
  int64_t GetScanPrefetchBytes() const { return scanPrefetchBytes; }
  bool getAsyncSubscriptionCallbackEnabled() const { return asyncSubscriptionCallbackEnabled; }

  // `numWriters`, else `numThreadsOverride`, else what suits `aggregateWrites`.
  int WriterThreads() const;

  // The path of a table: the name itself if it begins with a slash, else what the rules give.
  std::optional<std::string> getTablePath(std::string_view tableName) const;

  // The process.
  std::optional<std::string> allTrace;  // Trace levels.
  int slowOpsThreshold = 0;             // Milliseconds above which a "Profile: " line is written.
  int highMemoryThresholdPercentageToDie = 0;
  int staleClientCleanInt = 0;  // Seconds between passes of the cleaner; 0 starts none.
  bool bailoutOnLibMismatch = true;
  bool setSeperateAuditPath = false;

  // Reaching the servers.
  bool hardMount = true;  // Retry without limit while servers are unreachable.
  bool hardMountOverridden = false;
  int rpcTimeoutSec = 0;
  bool rpcTimeoutOverridden = false;
  int connectTimeout = 0;            // Milliseconds.
  int bindingInactiveThreshold = 0;  // Seconds.
  int rpcServerSelectFuncType = 0;
  bool useSingleYfsPort = false;
  bool bindRetries = false;
  bool shuffleCldbBindings = true;
  bool disableRdmaTransport = true;

  // Identity.
  std::string spoofedUser = "root";
  std::string spoofedGroup = "root";
  int spoofedUid = 0;
  int spoofedGid = 0;
  bool resolveUserAtServer = false;
  int64_t uidCacheTimeoutSeconds = 1800;  // 0 turns the cache off.
  int ticketRefreshInterval = 30;         // Seconds.
  std::optional<std::string> ssoTokenPath;

  // Names and new files.
  bool disableNameCache = false;
  bool disableDirentCache = false;
  int64_t chunkSize = 0;
  bool chunkSizePresentInConf = false;
  int globalUmask = 022;
  bool umaskPresentInConf = false;
  int64_t fuseShardChunkSize = 2 << 20;

  // Reading.
  bool readBuffering = true;
  bool disableLocalIO = false;
  int memPoolSize = 2560;  // Pages of shared memory.
  int raThreads = 0;
  int raThreadsPerStream = 2;
  uint16_t maxRWClientSlabBufs = 1024;
  bool pelkDirectTieredDataRead = true;

  // Writing.
  bool aggregateWrites = true;
  int numWriters = 0;
  int numThreadsOverride = 0;
  int hdfsNumWriterThreads = 0;  // Once set, it holds over "fs.vorn.threads".
  bool idleFlusherEnabled = true;
  int idleFlusherTimeout = 3;  // Seconds.
  bool flushUnaligned = false;
  bool flushInline = false;

  // Thread pools.
  int numThreadPoolThreads = 10;
  int highPriThreadPoolThreads = 2;
  int dbAsyncWorkThreads = 2;
  int maxThreadPoolQueueSize = 10000;
  int maxThreadPoolBatchSize = 128;

  // Tables and streams.
  int dbPutBufSize = 0;
  int dbPutThresholdMB = 0;
  int dbPutThresholdSec = 0;
  int dbTableSchemaTTLMillis = 10000;
  int dbTabletMapTTLMillis = 3600000;
  int dbTableCacheMaxLruSizeMB = 128;
  int dbTableCacheMaxSizeMB = 150;
  int tabletLruLimitKB = 0;
  int tableOpenThresholdSec = 3600;
  int blQueueSizeMB = 0;
  int blFlags = 0;
  bool scanDisableBackgroundFetch = false;
  int64_t scanPrefetchBytes = 0;
  bool asyncSubscriptionCallbackEnabled = false;
  bool useVornTableMappingRules = false;  // Despite its name: true turns the built-in rules off.
  std::shared_ptr<const VornTableMappingRules> tableMappingRules;
};

}  // namespace vorn::fs
