#include "config/settings_files.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/environment.h"
#include "base/error_text.h"
#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "config/core_site.h"
#include "config/install_paths.h"
#include "config/table_mapping.h"

namespace vorn::fs {
namespace {

using Params = VorClientInitParams;

constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
constexpr int64_t kHighest = std::numeric_limits<int64_t>::max();

template <typename T>
T Saturate(int64_t number) {
  return static_cast<T>(
      std::clamp<int64_t>(number, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// The common kinds of key. An empty value changes nothing.

template <auto kMember, int64_t kMin = kLowest, int64_t kMax = kHighest>
void Number(const Property& key, Params& params) {
  if (key.HasText() && key.Number() >= kMin && key.Number() <= kMax) {
    params.*kMember = Saturate<std::remove_reference_t<decltype(params.*kMember)>>(key.Number());
  }
}

template <auto kMember>
void Positive(const Property& key, Params& params) {
  Number<kMember, 1>(key, params);
}

template <auto kMember>
void Text(const Property& key, Params& params) {
  if (key.HasText()) params.*kMember = *key.value;
}

template <bool Params::*kMember>
void OnIfTrue(const Property& key, Params& params) {
  if (key.ValueIs("true")) params.*kMember = true;
}

template <bool Params::*kMember>
void OffIfFalse(const Property& key, Params& params) {
  if (key.ValueIs("false")) params.*kMember = false;
}

template <bool Params::*kMember>
void TrueOrElseOff(const Property& key, Params& params) {
  params.*kMember = key.ValueIs("true");
}

// A positive number whose presence is remembered in kPresent.
template <auto kMember, bool Params::*kPresent>
void Remembered(const Property& key, Params& params) {
  Positive<kMember>(key, params);
  if (key.Number() > 0) params.*kPresent = true;
}

// A key that gives way once kTaken is set.
template <bool Params::*kTaken, auto kApply>
void Unless(const Property& key, Params& params) {
  if (!(params.*kTaken)) kApply(key, params);
}

// The keys with rules of their own.

constexpr auto kBlockSize = Remembered<&Params::chunkSize, &Params::chunkSizePresentInConf>;
constexpr auto kUmask = Remembered<&Params::globalUmask, &Params::umaskPresentInConf>;
constexpr int kMinRpcTimeoutSec = 30;

void TraceLevels(const Property& key, Params& params) {
  if (key.value) params.allTrace = key.value;
}

void RpcTimeoutMillis(const Property& key, Params& params) {
  const int64_t seconds = key.Number() / 1000;
  if (seconds >= kMinRpcTimeoutSec) params.rpcTimeoutSec = Saturate<int>(seconds);
}

void IdleFlushTimeout(const Property& key, Params& params) {
  Positive<&Params::idleFlusherTimeout>(key, params);
  if (key.HasText() && key.Number() == 0) params.idleFlusherEnabled = false;
}

void MappingRuleClass(const Property& key, Params& params) {
  params.useVornTableMappingRules = !key.ValueIs(kBuiltinMappingRules);
}

void MappingRules(const Property& key, Params& params) {
  params.tableMappingRules = nullptr;
  if (key.value && !params.useVornTableMappingRules) {
    params.tableMappingRules = std::make_shared<VornTableMappingRules>(*key.value);
    params.tableMappingRules->dumpAllRules();
  }
}

void BatchSize(const Property& key, Params& params) {
  constexpr int kMax = 1024;
  Number<&Params::maxThreadPoolBatchSize>(key, params);
  if (params.maxThreadPoolBatchSize > kMax) {
    params.maxThreadPoolBatchSize = kMax;
    PrintFormat(stderr, "Capping the thread pool batch size to %d\n", kMax);
  }
}

void ReadAheadThreadsPerStream(const Property& key, Params& params) {
  constexpr int kMax = 8;
  Positive<&Params::raThreadsPerStream>(key, params);
  params.raThreadsPerStream = std::min(params.raThreadsPerStream, kMax);
}

void MemoryThreshold(const Property& key, Params& params) {
  constexpr int kPercentWhenEmpty = 20;
  Number<&Params::highMemoryThresholdPercentageToDie, 1, 69>(key, params);
  if (!key.HasText()) params.highMemoryThresholdPercentageToDie = kPercentWhenEmpty;
}

void SlabBuffers(const Property& key, Params& params) {
  constexpr int kMax = std::numeric_limits<uint16_t>::max();
  Positive<&Params::maxRWClientSlabBufs>(key, params);
  if (key.Number() > kMax) {
    PrintFormat(stderr, "Capping max slots async client slabs for rw to %d\n", kMax);
  }
}

void DirectTieredRead(const Property& key, Params& params) {
  if (!key.HasText()) return;
  OffIfFalse<&Params::pelkDirectTieredDataRead>(key, params);
  PrintFormat(stderr, "Client direct tiered data read is %s\n",
              params.pelkDirectTieredDataRead ? "enabled" : "disabled");
}

enum SettingsFile { kCoreSite = 1, kDbClient = 2, kBoth = kCoreSite | kDbClient };

struct Key {
  std::string_view name;
  void (*apply)(const Property&, Params&);
  SettingsFile files = kCoreSite;
};

constexpr Key kKeys[] = {
    // The process.
    {"fs.vorn.trace", TraceLevels, kBoth},
    {"fs.vorn.slowops.threshold", Positive<&Params::slowOpsThreshold>},
    {"fs.vorn.high.memory.threshold.percent.to.die", MemoryThreshold},
    {"fs.vorn.stale.client.cleanup.interval", Positive<&Params::staleClientCleanInt>},
    {"fs.vorn.bailout.on.library.mismatch", OffIfFalse<&Params::bailoutOnLibMismatch>},

    // Reaching the servers.
    {"fs.vorn.hardmount", Unless<&Params::hardMountOverridden, OffIfFalse<&Params::hardMount>>},
    {"fs.vorn.rpc.timeout",
     Unless<&Params::rpcTimeoutOverridden, Number<&Params::rpcTimeoutSec, kMinRpcTimeoutSec>>},
    {"streams.rpc.timeout.ms", RpcTimeoutMillis},
    {"fs.vorn.connect.timeout", Positive<&Params::connectTimeout>},
    {"fs.vorn.binding.inactive.threshold", Positive<&Params::bindingInactiveThreshold>},
    {"fs.vorn.rpc.server.select.func", Number<&Params::rpcServerSelectFuncType, 0, 2>},
    {"fs.vorn.bind.retries", OnIfTrue<&Params::bindRetries>},
    {"shuffle.cldb.bindings", OffIfFalse<&Params::shuffleCldbBindings>},
    {"fs.vorn.disable.rdma.transport", OffIfFalse<&Params::disableRdmaTransport>},

    // Identity.
    {"hadoop.spoofed.user.username", Text<&Params::spoofedUser>},
    {"hadoop.spoofed.user.uid", Number<&Params::spoofedUid>},
    {"hadoop.spoofed.user.groupname", Text<&Params::spoofedGroup>},
    {"hadoop.spoofed.user.gid", Number<&Params::spoofedGid>},
    {"fs.vorn.server.resolve.user", OnIfTrue<&Params::resolveUserAtServer>},
    {"fs.vorn.uid.cache.timeout.seconds", Number<&Params::uidCacheTimeoutSeconds, 0>},
    {"fs.vorn.ticket.refresh.interval", Positive<&Params::ticketRefreshInterval>},
    {"fs.vorn.sso.tokenpath", Text<&Params::ssoTokenPath>},

    // Names and new files.
    {"fs.vorn.disable.namecache", OnIfTrue<&Params::disableNameCache>},
    {"fs.vorn.disable.dirent.cache", TrueOrElseOff<&Params::disableDirentCache>},
    {"fs.vorn.block.size", kBlockSize},
    {"dfs.block.size", Unless<&Params::chunkSizePresentInConf, kBlockSize>},
    {"dfs.umaskmode", kUmask},
    {"dfs.umask", Unless<&Params::umaskPresentInConf, kUmask>},
    {"fs.vorn.fuseshard.chunksize", Number<&Params::fuseShardChunkSize, 1, 256 << 20>},

    // Reading.
    {"fs.vorn.readbuffering", OffIfFalse<&Params::readBuffering>},
    {"fs.vorn.io.remoteonly", OnIfTrue<&Params::disableLocalIO>},
    {"fs.vorn.shmpool.size", Positive<&Params::memPoolSize>},
    {"fs.vorn.rathreads", Positive<&Params::raThreads>},
    {"fs.vorn.java.ra.threads.per.stream", ReadAheadThreadsPerStream},
    {"fs.vorn.async.rw.slab.max.bufs", SlabBuffers},
    {"fs.vorn.pelk.direct.tiered.data.read", DirectTieredRead},

    // Writing.
    {"fs.vorn.aggregate.writes", OffIfFalse<&Params::aggregateWrites>},
    {"fs.vorn.threads", Number<&Params::numWriters>, kBoth},
    {"fs.vorn.write.idleflush.timeout", IdleFlushTimeout},
    {"fs.vorn.flush.unaligned", OnIfTrue<&Params::flushUnaligned>},
    {"fs.vorn.write.flush.inline", TrueOrElseOff<&Params::flushInline>},

    // Thread pools.
    {"fs.vorn.pool.threads", Number<&Params::numThreadPoolThreads>, kBoth},
    {"fs.vorn.highpri.pool.threads", Number<&Params::highPriThreadPoolThreads>, kBoth},
    {"fs.vorn.db.async.work.threads", Number<&Params::dbAsyncWorkThreads>, kBoth},
    {"fs.vorn.pool.queue.max_size", Number<&Params::maxThreadPoolQueueSize>, kBoth},
    {"fs.vorn.pool.batch.size", BatchSize},
    {"fs.vorn.pool.batch.size", Number<&Params::maxThreadPoolBatchSize>, kDbClient},

    // Tables and streams.
    {"db.vorn.putbuffer.threshold.mb", Number<&Params::dbPutThresholdMB>},
    {"db.vorn.putbuffer.threshold.sec", Number<&Params::dbPutThresholdSec>},
    {"db.vorn.tableschema.ttl.millis", Number<&Params::dbTableSchemaTTLMillis>},
    {"db.vorn.tabletmap.ttl.millis", Number<&Params::dbTabletMapTTLMillis>},
    {"db.vorn.tablecache.max_lrusize.mb", Number<&Params::dbTableCacheMaxLruSizeMB>},
    {"db.vorn.tablecache.max_size.mb", Number<&Params::dbTableCacheMaxSizeMB>},
    {"db.vorn.table.threshold.sec", Number<&Params::tableOpenThresholdSec>, kBoth},
    {"db.vorn.scan.disable.background.fetch", OnIfTrue<&Params::scanDisableBackgroundFetch>, kBoth},
    {"db.vorn.scan.prefetch.bytes", Positive<&Params::scanPrefetchBytes>},
    {"db.vorn.scan.prefetch.bytes", Number<&Params::scanPrefetchBytes>, kDbClient},
    {"streams.async.subscription.callback.enabled",
     OnIfTrue<&Params::asyncSubscriptionCallbackEnabled>},
    {"hbase.mappingrule.impl", MappingRuleClass},
    {"hbase.table.namespace.mappings", MappingRules},
};

void Apply(SettingsFile file, const Property& property, Params& params) {
  for (const Key& key : kKeys) {
    if ((key.files & file) != 0 && property.Is(key.name)) key.apply(property, params);
  }
}

}  // namespace

Status parseOptions(VorClientInitParams* params, const std::optional<std::string>& coreSiteOverride,
                    const WorkingDirectorySetter& setWorkingDirectory) {
  VORN_ASSIGN(const std::string path, GetCoreSiteXmlPath(coreSiteOverride));

  Status status;
  for (const Property& property : ReadCoreSite(path)) {
    Apply(kCoreSite, property, *params);
    if (property.Is("fs.vorn.working.dir") && property.HasText()) {
      status = setWorkingDirectory(*property.value);
    }
  }
  if (const auto levels = GetEnv("VORN_CLIENT_DEBUG_LEVEL")) params->allTrace = levels;

  if (params->hdfsNumWriterThreads == 0) params->hdfsNumWriterThreads = params->WriterThreads();
  params->numWriters = params->hdfsNumWriterThreads;
  return status;
}

Status ParseDbClientConf(VorClientInitParams* params) {
  const std::string path = InstallPath("/conf/dbclient.conf");
  const Result<std::string> text = ReadWholeFile(path);
  if (!text.ok()) {
    PrintFormat(stderr,
                "Open dbClientConfFile file %s failed: %s (%d).             "
                "Metrics will not be recorded into DB",
                path, ErrorText(text.code()), text.code());
    return text.status();
  }

  for (const std::string_view line : Tokenize(*text, "\n")) {
    const std::vector<std::string_view> fields = Tokenize(line, "=");
    if (fields.size() >= 2) {
      Apply(kDbClient, {std::string(fields[0]), std::string(fields[1])}, *params);
    }
  }
  return Status::Ok();
}

}  // namespace vorn::fs
