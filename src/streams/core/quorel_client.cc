#include "streams/core/quorel_client.h"

#include <atomic>
#include <map>
#include <optional>

#include "base/trace.h"
#include "client/connect.h"
#include "client/startup.h"
#include "client/vor_client.h"
#include "dispatch/single_flight.h"
#include "file/inode/inode.h"
#include "file/names/close.h"
#include "proto/quorelserver.pb.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"

namespace vorn::fs {
namespace {

constexpr std::string_view kClusterPrefix = "/vorn/";
// SetClientOptions's override of the library's thread count.
constexpr int kStreamThreads = 64;

// The state that the first client makes and that lasts for the process. Never destroyed, so that
// neither a disconnect nor the stale-client cleaner takes its client cores.
struct StreamsProcess {
  Mutex mutex;  // Taken after a client's own, never before.
  std::atomic<VorClient*> default_client = nullptr;
  ClientHandle default_handle;  // Guarded by mutex.
  std::string default_prefix;   // Written once, before default_client.
  std::map<std::string, ClientHandle, std::less<>> clusters;  // Guarded by mutex.
  SingleFlight<std::string, Result<ClientHandle>> connects;
  SingleFlight<int, Status> default_connect;
};

StreamsProcess& Process() {
  static StreamsProcess* const process = new StreamsProcess();
  return *process;
}

Status ConnectDefault(int32_t rpc_timeout_ms, bool hard_mount) {
  StreamsProcess& process = Process();
  DBClientOptions options;
  options.writer_threads = kStreamThreads;
  options.rpc_timeout_sec = rpc_timeout_ms / 1000;
  options.hard_mount = hard_mount;
  options.skip_core_site_xml = false;
  SetDBClientOptions(options).IgnoreError();
  Result<ClientHandle> connected = connectZedaZOClusterDefault(std::nullopt);
  if (!connected.ok()) return connected.status();
  const std::string name = (*connected)->cluster_name();
  {
    MutexLock lock(process.mutex);
    process.clusters.emplace(name, *connected);
    process.default_handle = *connected;
    process.default_prefix = std::string(kClusterPrefix) + name;
  }
  VORN_INFO(StreamsClient, "Opening default cluster (%s) prefix (%s) vorclient (%p)", name,
            process.default_prefix, static_cast<void*>(connected->get()));
  process.default_client.store(connected->get(), std::memory_order_release);
  return Status::Ok();
}

// The cluster that a path names: the component after "/vorn/", else the default cluster.
std::optional<std::string> ClusterOf(std::string_view path) {
  if (!path.starts_with(kClusterPrefix)) {
    VorClient* fallback = QuorelClient::GetDefaultVorClient();
    if (fallback == nullptr) return std::nullopt;
    return fallback->cluster_name();
  }
  const std::string_view rest = path.substr(kClusterPrefix.size());
  const std::string_view name = rest.substr(0, rest.find('/'));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

}  // namespace

QuorelStreamInfo::QuorelStreamInfo(std::string name, InodeRef inode, ClientHandle client)
    : name_(std::move(name)), client_(std::move(client)), inode_(std::move(inode)) {}

QuorelStreamInfo::~QuorelStreamInfo() { Close(std::move(inode_), true).IgnoreError(); }

Table& QuorelStreamInfo::table() const { return inode_->Attached<Table>(); }

const Fid& QuorelStreamInfo::fid() const { return inode_->fid(); }

QuorelClient::QuorelClient(const QuorelConfig* config, uint32_t tag, const IdentitySource& identity,
                           Status* err)
    : QuorelMagic(tag), config_(config != nullptr ? *config : QuorelConfig()) {
  *err = SetClientOptions(config_.rpctimeout, config_.hardmount);
  if (!err->ok()) return;
  if (!identity) {
    identity_ = Identity::Current();
    return;
  }
  Result<Identity> resolved = identity(*GetDefaultVorClient());
  if (!resolved.ok()) {
    *err = resolved.status();
    return;
  }
  identity_ = *std::move(resolved);
  if (identity_ && !identity_->user_name.empty()) {
    VORN_DEBUG(StreamsClient, "QuorelClient: usrInfo uname(%s) uid(%u)", identity_->user_name,
               identity_->uid);
  } else if (identity_) {
    VORN_DEBUG(StreamsClient, "QuorelClient: usrCreds uid(%u)", identity_->uid);
  }
}

QuorelClient::~QuorelClient() { CloseClient(); }

Status QuorelClient::SetClientOptions(int32_t rpc_timeout_ms, bool hard_mount) {
  StreamsProcess& process = Process();
  if (process.default_client.load(std::memory_order_acquire) != nullptr) return Status::Ok();
  return process.default_connect.Do(0, [&] {
    if (process.default_client.load(std::memory_order_acquire) != nullptr) return Status::Ok();
    return ConnectDefault(rpc_timeout_ms, hard_mount);
  });
}

VorClient* QuorelClient::GetDefaultVorClient() {
  return Process().default_client.load(std::memory_order_acquire);
}

std::string_view QuorelClient::GetDefaultClusterPrefixInfo() {
  if (GetDefaultVorClient() == nullptr) return {};
  return Process().default_prefix;
}

uint32_t QuorelClient::GetNormalizedStreamName(std::string_view path, std::string_view* out) {
  const std::string_view prefix = GetDefaultClusterPrefixInfo();
  if (!prefix.empty() && path.size() > prefix.size() + 1 && path.starts_with(prefix) &&
      path[prefix.size()] == '/') {
    *out = path.substr(prefix.size());
    return static_cast<uint32_t>(prefix.size());
  }
  *out = path;
  return 0;
}

size_t QuorelClient::GetIndexOfStreamPath(std::string_view path) {
  if (!path.starts_with(kClusterPrefix)) return 0;
  const size_t slash = path.find('/', kClusterPrefix.size());
  return slash == std::string_view::npos ? 0 : slash;
}

Result<ClientHandle> QuorelClient::LookupOrAddCluster(std::string_view path) {
  const std::optional<std::string> name = ClusterOf(path);
  if (!name.has_value()) return Status(EINVAL);
  StreamsProcess& process = Process();
  {
    MutexLock lock(process.mutex);
    if (const auto found = process.clusters.find(*name); found != process.clusters.end()) {
      return found->second;
    }
  }
  return process.connects.Do(*name, [&]() -> Result<ClientHandle> {
    {
      MutexLock lock(process.mutex);
      if (const auto found = process.clusters.find(*name); found != process.clusters.end()) {
        return found->second;
      }
    }
    Result<ClientHandle> connected = connectCluster(*name);
    if (!connected.ok()) {
      VORN_ERROR(StreamsClient, "Cannot open cluster, %s", *name);
      return connected.status();
    }
    VORN_INFO(StreamsClient, "Open cluster (%s) vorclient (%p)", *name,
              static_cast<void*>(connected->get()));
    MutexLock lock(process.mutex);
    process.clusters.emplace(*name, *connected);
    return *connected;
  });
}

Result<StreamRef> QuorelClient::OpenStream(std::string_view path, bool cache) {
  if (path.empty()) return Status(EINVAL);
  std::string_view name;
  GetNormalizedStreamName(path, &name);
  if (cache) {
    MutexLock lock(mutex_);
    if (const auto found = streams_.find(std::string(name)); found != streams_.end()) {
      return found->second;
    }
  }
  Result<ClientHandle> cluster = LookupOrAddCluster(path);
  if (!cluster.ok()) return Status(EINVAL);
  const std::string_view table_path = path.substr(GetIndexOfStreamPath(path));
  VORN_INFO(StreamsClient, "Opening stream with path %s, vorclient (%p)", table_path,
            static_cast<void*>(cluster->get()));
  Result<InodeRef> opened = (*cluster)->Attached<TableClient>().opener().OpenTable(table_path);
  if (!opened.ok()) {
    VORN_ERROR(StreamsClient, "%s does not exist", path);
    return Status(EINVAL);
  }
  auto fresh = std::make_shared<QuorelStreamInfo>(std::string(name), *std::move(opened),
                                                  *std::move(cluster));
  if (!fresh->table().flags().stream) {
    VORN_ERROR(StreamsClient, "%s is not a stream, cannot open", path);
    return Status(EINVAL);
  }
  if (!cache) return fresh;
  MutexLock lock(mutex_);
  const auto [entry, added] = streams_.emplace(std::string(name), fresh);
  if (!added) {
    VORN_INFO(StreamsClient, "Another thread opened %s, deleting the new one", path);
    StreamRef cached = entry->second;
    lock.unlock();
    fresh.reset();  // Closes the second open of the table, with no lock held.
    return cached;
  }
  fids_.emplace(fresh->fid(), fresh->name());
  return fresh;
}

void QuorelClient::CloseStream(StreamRef stream, Status last) {
  if (stream == nullptr || last != ESTALE) return;
  StreamRef evicted;
  MutexLock lock(mutex_);
  const auto found = streams_.find(stream->name());
  if (found == streams_.end() || found->second != stream) return;
  evicted = std::move(found->second);
  streams_.erase(found);
  if (const auto fid = fids_.find(evicted->fid());
      fid != fids_.end() && fid->second == evicted->name()) {
    fids_.erase(fid);
  }
  lock.unlock();
}

void QuorelClient::CloseStream(StreamRef stream, int last) {
  CloseStream(std::move(stream), Status(last));
}

const std::string* QuorelClient::LookupFidUnlocked(const Fid& table) const {
  const auto found = fids_.find(table);
  return found != fids_.end() ? &found->second : nullptr;
}

void QuorelClient::CloseClient() {
  std::unordered_map<std::string, StreamRef> dropped;
  MutexLock lock(mutex_);
  dropped.swap(streams_);
  fids_.clear();
  lock.unlock();
}

long QuorelClient::CachedUseCount(std::string_view name) const {
  MutexLock lock(mutex_);
  const auto found = streams_.find(std::string(name));
  return found != streams_.end() ? found->second.use_count() : 0;
}

}  // namespace vorn::fs
