/*
 * Builds, runs and tears down the client of a cluster. GetClient constructs it, fetches a ticket
 * if a token is to be used, and has Init bind the location cache, fetch the server key where
 * needed and start the monitor; after that the client enters the process-wide list. CacheOwner is
 * the cache's way back to its client and keeps what root lookups report. Requests run in a
 * RequestLoop, while MonitorPass does the periodic work on a thread of its own. The shared
 * pointer's deleter is Dispose, which decides where the destructor runs.
 */
#include "client/vor_client.h"

#include <unistd.h>

#include <list>

#include "base/environment.h"
#include "base/strings.h"
#include "base/trace/gtrace.h"
#include "cldb/cid_cache.h"
#include "cldb/cldb_nodes.h"
#include "client/process_settings.h"
#include "client/request_loop.h"
#include "client/startup.h"
#include "config/cluster_table.h"
#include "dispatch/thread.h"
#include "proto/common.pb.h"
#include "rpc/keys/security_helper.h"
#include "security/security.h"

namespace vorn::fs {
namespace {

std::atomic<void (*)()> g_debug_program_exporter = nullptr;

// The clients that are ready for use, oldest first.
class ClientList {
 public:
  // The list is never deleted, so threads that still run while the process exits can go on using
  // it.
  static ClientList& Instance() {
    static auto* const list = new ClientList;
    return *list;
  }

  // The list holds weak pointers and so keeps no client alive. Entries of destroyed clients are
  // swept out here, which stops the list from growing as clients come and go.
  void AppendToList(const std::shared_ptr<VorClient>& client) {
    const MutexLock lock(mutex_);
    clients_.remove_if([](const std::weak_ptr<VorClient>& known) { return known.expired(); });
    clients_.push_back(client);
  }

  // A client whose last owner has gone can no longer be locked and is passed over, even if its
  // destructor has yet to run.
  std::shared_ptr<VorClient> Oldest() {
    const MutexLock lock(mutex_);
    for (const std::weak_ptr<VorClient>& known : clients_) {
      if (std::shared_ptr<VorClient> client = known.lock()) return client;
    }
    return nullptr;
  }

 private:
  Mutex mutex_;
  std::list<std::weak_ptr<VorClient>> clients_;  // Guarded by mutex_.
};

// While PutClient lets go of a client, where the client is left for it to destroy.
thread_local std::unique_ptr<VorClient>* t_put_client = nullptr;

void Dispose(VorClient* client) {
  // Parks the client in PutClient's local variable instead of deleting it here; it is destroyed
  // when that function returns.
  if (t_put_client != nullptr) return t_put_client->reset(client);

  // Without a thread the client stays, which is better than a thread that waits for itself.
  StartThread("vorn-dispose", [client] { delete client; }).IgnoreError();
}

bool IsSecure(const std::string& cluster) {
  return !cluster.empty() &&
         Security::GetSecurityInstance().cluster_options().IsSecurityEnabled(cluster);
}

ServerKeyType KeyTypeOf(bool secure) { return secure && g_isNfs4Client ? CldbKey : ServerKey; }

// One of the three is enough to count, but BindToCluster then needs both `root_cid` and `server`:
// a root_cid of 7 without a server ends there in EINVAL.
bool NamesOneServer(const ClientOptions& options) {
  return options.fixed_server || options.root_cid != 0 || options.server != nullptr;
}

std::string OrNoName(const std::string& name) { return name.empty() ? "(no-name)" : name; }

// The first address and port for Init's log lines. With no host, or no address for the first one,
// they stay "Invalid" and 0; an address that is not valid still leaves the real port.
struct FirstCldb {
  explicit FirstCldb(const CldbIpPortInfo& cldbs) {
    if (cldbs.hosts.empty() || cldbs.hosts[0].addrs.empty()) return;
    if (cldbs.hosts[0].addrs[0].isValid()) address = cldbs.hosts[0].addrs[0].ToString();
    port = cldbs.hosts[0].port;
  }

  std::string address = "Invalid";
  uint16_t port = 0;
};

LevelRequestBlock* TraceControlBlock() {
  const GTrace* log = GT;
  return log != nullptr ? log->levelRequests() : nullptr;
}

}  // namespace

// What the location cache needs of its client.
class VorClient::CacheOwner final : public CidCacheOwner {
 public:
  // Runs while the client is still being constructed, before its credentials exist, so it may keep
  // the reference but not use it.
  explicit CacheOwner(VorClient& client) : client_(client) {}

  Status AddCredentials(CredentialsMsg* creds) override {
    return client_.credentials().AddCredentials(creds);
  }

  const StopFlag& stop_flag() const override { return client_.stop_flag(); }

  bool ClusterContainsIP(const IpAddr& address, int port) const override {
    const FCClusterConfParser* table = ClusterTable();
    return table != nullptr && table->ClusterContainsIP(client_.cluster_name(), address, port);
  }

  IpAddr ClientIp() const override { return Settings().client_ip; }

  void SetZkConnectString(const std::string& text) override {
    const MutexLock lock(mutex_);
    zk_connect_string_ = {text, Clock::Now()};
  }

  std::optional<std::string> zk_connect_string(bool however_old) const {
    constexpr Seconds kLifetime{1800};
    const MutexLock lock(mutex_);
    if (!zk_connect_string_) return std::nullopt;
    // At an age of 1799 seconds the text is still returned, at 1800 it is not. It is not erased,
    // so that `however_old` can still get it.
    if (!however_old && Clock::Now() - zk_connect_string_->second >= kLifetime) return std::nullopt;
    return zk_connect_string_->first;
  }

  // Takes node_delivery_mutex_ first and mutex_ second, as WatchCldbNodes does; keep that order.
  // The watcher is copied because mutex_ is released before the call, which lets it use the other
  // methods here. It must not call these two, since the delivery mutex is still held.
  void updateCldbHoststatsInfo(const CldbNodeList& nodes) override {
    const MutexLock delivery(node_delivery_mutex_);
    MutexLock lock(mutex_);
    cldb_nodes_ = nodes;
    const std::function<void(const CldbNodeList&)> watcher = node_watcher_;
    lock.unlock();
    if (watcher) watcher(nodes);
  }

  // Holding the delivery mutex throughout means that no new list slips in between the installation
  // and the first call. It also means that the old watcher is not running once this returns, so an
  // empty function can be passed to end the watching.
  void WatchCldbNodes(std::function<void(const CldbNodeList&)> watcher) {
    const MutexLock delivery(node_delivery_mutex_);
    MutexLock lock(mutex_);
    node_watcher_ = watcher;
    const std::optional<CldbNodeList> nodes = cldb_nodes_;
    lock.unlock();
    if (watcher && nodes) watcher(*nodes);
  }

 private:
  VorClient& client_;

  // Held while a watcher is told, so that it learns of the lists in the order they came.
  Mutex node_delivery_mutex_;
  mutable Mutex mutex_;
  std::optional<std::pair<std::string, MonoTime>> zk_connect_string_;  // Guarded by mutex_.
  std::optional<CldbNodeList> cldb_nodes_;                             // Guarded by mutex_.
  std::function<void(const CldbNodeList&)> node_watcher_;              // Guarded by mutex_.
};

Result<std::shared_ptr<VorClient>> VorClient::GetClient(ClientOptions options) {
  // The environment overrides a token path given by the caller.
  if (auto token = GetEnv("VORN_JWT_TOKEN_LOCATION")) options.token_path = std::move(token);
  // Taken before `options` is moved from on the next line.
  const std::string name = OrNoName(options.cluster_name);
  std::shared_ptr<VorClient> client(new VorClient(std::move(options)), Dispose);

  Status status;
  if (client->options_.token_path && client->ShouldHonourToken()) {
    status = client->tickets_.CheckAndGetTicket();
  }
  if (!status.ok()) {
    VORN_ERROR(Client, "Failed to Get Ticket for cluster %s, error %s(%lld)", name, status);
  } else if (status = client->Init(); !status.ok()) {
    VORN_ERROR(Client, "Failed to initialize client for cluster %s, error %s(%lld)", name, status);
  }
  if (!status.ok()) {
    // Destroys the failed client on this thread before the error is returned; dropping the pointer
    // would leave that to a new thread.
    PutClient(std::move(client));
    return status;
  }

  VORN_DEBUG(Client, "Initialized client asyncSubscriptionCallbackEnabled %d, scanPrefetchBytes %u",
             client->options_.async_subscription_callback_enabled,
             client->options_.scan_prefetch_bytes);
  // Added only after Init has succeeded, so GetClientforDebug cannot hand out a client that is
  // half made.
  ClientList::Instance().AppendToList(client);
  return client;
}

void VorClient::PutClient(std::shared_ptr<VorClient> client) {
  std::unique_ptr<VorClient> last;
  t_put_client = &last;
  client.reset();
  // Cleared before `last` is destroyed on return. A client that is released during that
  // destruction then goes to a new thread and does not land in a pointer that is going away. If
  // other owners remain, `last` is empty and nothing is destroyed.
  t_put_client = nullptr;
}

// Members are initialised in the order of their declaration, which matters here: the cache needs
// its owner, the credentials need the cache, and the tickets need the credentials. The cluster
// "alpha" gets the mount prefix "/vorn/alpha", no name an empty one.
VorClient::VorClient(ClientOptions options)
    : options_(std::move(options)),
      mount_prefix_(options_.cluster_name.empty() ? "" : "/vorn/" + options_.cluster_name),
      secure_(IsSecure(options_.cluster_name)),
      create_time_sec_(Clock::WallSeconds()),
      cache_owner_(std::make_unique<CacheOwner>(*this)),
      cid_cache_(std::make_unique<CidCache>(
          *cache_owner_, CidCacheOptions{.cluster_name = options_.cluster_name,
                                         .key_type = KeyTypeOf(secure_),
                                         .fixed_server = options_.fixed_server,
                                         .disable_name_cache = options_.disable_name_cache,
                                         .use_single_yfs_port = options_.use_single_yfs_port})),
      credentials_(cid_cache_->cldb(), {options_.cluster_name, KeyTypeOf(secure_), secure_,
                                        options_.separate_audit_path}),
      tickets_(credentials_,
               {options_.cluster_name, KeyTypeOf(secure_), secure_, options_.token_path}) {}

// The flag comes first, so that loops and pauses that watch it can end. The monitor stops before
// the attachments shut down, because MonitorPass calls into them, and both happen while the other
// members still exist.
VorClient::~VorClient() {
  VORN_DEBUG(Client, "VorClient object destructor");
  stop_.Set();
  monitor_.Stop();
  attachments_.Shutdown();
  VORN_DEBUG(Client, "VorClient object destroyed");
}

void VorClient::WatchCldbNodes(std::function<void(const CldbNodeList&)> watcher) {
  cache_owner_->WatchCldbNodes(std::move(watcher));
}

bool VorClient::ShouldHonourToken() const { return !g_isNfs4Client && !fixed_server(); }

// Called by GetClient before the client is shared, which is why it writes root_volume_name_ and
// root_cid_ without a lock.
Status VorClient::Init() {
  const FirstCldb first(options_.cldbs);
  VORN_DEBUG(Client, "Init: cluster %s pid %d",
             cluster_name().empty() ? "(noname)" : cluster_name(), getpid());
  VORN_DEBUG(Client, "Init: cluster %s, CLDB IP %s Port %d, numCLDBs %d", OrNoName(cluster_name()),
             first.address, first.port, options_.cldbs.hosts.size());

  // Shared memory belongs to the process's user, so it serves no other.
  if (credentials_.default_identity()->uid != getuid()) configuredLocalIO = false;

  const Result<uint32_t> root_cid = BindToCluster();
  if (!root_cid.ok()) {
    VORN_ERROR(Client,
               "Init: Failed to initialize cidCache for cluster %s, CLDB [%s]:%u, error %lld",
               OrNoName(cluster_name()), first.address, first.port, root_cid.code());
    return root_cid.status();
  }
  root_cid_ = *root_cid;
  // Needs the cache that BindToCluster has set up. It comes before the monitor starts, so a
  // failure here leaves no thread running.
  if (!NamesOneServer(options_)) VORN_TRY(PopulateServerTicketAndKey());

  VORN_DEBUG(Client, "set disableDirentCache to %lld", dirent_cache_disabled());
  StartMonitorThread();
  VORN_DEBUG(Client, "Init: cluster %s, CLDB [%s]:%u", OrNoName(cluster_name()), first.address,
             first.port);

  // Loaded once, so that the pointer tested is the pointer called even if another thread replaces
  // it.
  if (void (*exporter)() = g_debug_program_exporter; exporter && IsClientDebugToolEnabled()) {
    exporter();
    VORN_INFO(Client, "client debugging is enabled");
  }
  return Status::Ok();
}

// Returns the root container's id, found in one of three ways. Without a named server, the cache
// looks it up by the root volume's name. With a fixed server it is the base plus one, so a base of
// 100 gives 101, whatever `root_cid` says. Otherwise it is `root_cid` itself, and the root volume
// name stays empty.
Result<uint32_t> VorClient::BindToCluster() {
  const VornClusterDefaults defaults;
  const bool one_server = NamesOneServer(options_);
  if (!one_server || fixed_server()) root_volume_name_ = defaults.clusterrootname();
  if (!one_server) return cid_cache_->Init(root_volume_name_, options_.cldbs);

  if (options_.root_cid == 0 || options_.server == nullptr) return Status(EINVAL);
  if (!fixed_server()) SetExpireCidCacheInSecs(0);
  cid_cache_->Init(options_.root_cid, *options_.server, options_.cldbs);
  return fixed_server() ? defaults.rootcidbase() + 1 : options_.root_cid;
}

Status VorClient::PopulateServerTicketAndKey() {
  VORN_INFO(Client, "Populating Server Ticket And Key");
  std::vector<RpcBinding*> cldbs;
  for (const CldbIpPortInfo::Host& host : options_.cldbs.hosts) {
    cldbs.push_back(cid_cache_->cldb().BindingTo(host.addrs, host.port));
  }
  const Status status = SecurityHelper::PopulateVornServerKeyAwait(cldbs, cluster_name());
  if (status.ok()) {
    VORN_INFO(Client, "Populated the server key and ticket successfully");
  } else {
    VORN_ERROR(Client, "Error %d returned during population of server ticket and key.",
               status.code());
  }
  return status;
}

void VorClient::StartMonitorThread() {
  if (LevelRequestBlock* block = TraceControlBlock()) {
    // Publishes the present threshold first; otherwise the first MonitorPass would take an older
    // value in the block for a request and apply it.
    block->slowOpsThreshold = slowOpsTraceThreshold.load();
  }

  const Seconds period(Settings().params.ticketRefreshInterval);
  const Status status = monitor_.Start("vorn-monitor", period, [this] { MonitorPass(); });
  // A failed start is logged and not returned, so Init succeeds and the client works without the
  // periodic passes.
  if (!status.ok()) {
    VORN_ERROR(Client, "StartMonitorThread : Monitor thread start failed %s (%d)",
               ErrorText(status), status.code());
    return;
  }
  monitor_.Kick();
}

void VorClient::MonitorPass() {
  if (secure_) {
    // Two intervals: with 300 the margin is 600. The setting is read anew in each pass, while the
    // thread keeps the period it was started with.
    const int margin = 2 * Settings().params.ticketRefreshInterval;
    // A failed renewal is left to the next pass and does not keep the rest of this one from
    // running.
    if (ShouldHonourToken()) tickets_.CheckAndRenewTicket(margin).IgnoreError();
    tickets_.FollowTicketFile();
  } else {
    VORN_DEBUG(Client, "ClientMonitorThread: Security is Disabled");
  }

  if (const LevelRequestBlock* block = TraceControlBlock()) {
    // Copied once, so that the value compared is the value stored, should the block change in
    // between.
    const int32_t requested = block->slowOpsThreshold;
    if (requested != LevelRequestBlock::kNoRequest) slowOpsTraceThreshold = requested;
  }
  // Runs on the same thread as the ticket work, so an attachment that is slow here delays the next
  // renewal.
  attachments_.MonitorPass();
  server_features_.CountMonitorPeriod();
}

Status VorClient::Send(const Exchange& exchange, const RequestOptions& options) {
  return RequestLoop(*this, exchange, options).Run();
}

bool VorClient::hard_mount() const { return cid_cache_->hard_mount(); }

std::optional<std::string> VorClient::zk_connect_string(bool however_old) const {
  return cache_owner_->zk_connect_string(however_old);
}

void VorClient::SetZkConnectString(const std::string& text) {
  cache_owner_->SetZkConnectString(text);
}

// Affects clients initialised from now on, as Init is where the pointer is read. Null turns it
// off.
void SetDebugProgramExporter(void (*exporter)()) { g_debug_program_exporter = exporter; }

bool IsClientDebugToolEnabled() {
  return Atoi(GetEnv("VORN_ENABLE_CLIENT_DEBUG_TOOL").value_or("")) == 1;
}

ClientHandle GetClientforDebug() {
  const std::shared_ptr<VorClient> oldest = ClientList::Instance().Oldest();
  // `oldest` keeps the client alive until the handle has been made from the reference.
  return oldest != nullptr ? ClientHandle(*oldest) : ClientHandle();
}

}  // namespace vorn::fs
