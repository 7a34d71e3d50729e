/*
 * Turns a cluster name, a path or a list of CLDBs into a client handle. The connecting routes
 * start the process with init, find the cluster's entry in the cluster table and end in ClientOf,
 * which has the registry share or make the client. Changes to the start-up parameters come before
 * both steps, because a client copies its options from them when it is made. FindCluster and
 * UpdateClustersFromGNS rely on a table that start-up has already set up.
 */
#include "client/connect.h"

#include <cstdio>

#include "base/strings.h"
#include "base/trace/gtrace.h"
#include "cldb/cid_cache.h"
#include "cldb/registration/global_namespace.h"
#include "client/client_registry.h"
#include "client/startup.h"
#include "client/vor_client.h"
#include "config/cluster_table.h"
#include "config/path_names.h"
#include "config/settings_files.h"
#include "dispatch/task_executor.h"
#include "proto/cldb.pb.h"

namespace vorn::fs {
namespace {

bool IsDefault(std::string_view name) { return EqualsIgnoreCase(name, "default"); }

// Takes the result of a lookup as it comes, turning null into ENOENT. Clients are shared by the
// address of the entry, not by its name, so callers must pass the table's own entry.
Result<ClientHandle> ClientOf(const ClusterConfEntry* cluster, bool new_instance = false) {
  if (cluster == nullptr) return Status(ENOENT);
  // For a caller's own client the registry gets no cluster, which prevents sharing, but the lambda
  // still holds the real entry to connect to. It runs only if a client must be made, so an
  // existing one keeps the options it began with.
  return ClientRegistry::Instance().GetClient(
      {.cluster = new_instance ? nullptr : cluster}, [cluster]() -> Result<ClientOptions> {
        ClientOptions options = ClientOptionsFrom(clientInitParams());
        options.cluster_name = cluster->name;
        options.cldbs = GetClusterHostPorts(cluster);
        return options;
      });
}

void ApplySizing(const HostSizing& sizing, VorClientInitParams& params) {
  // With a setting of 16, a wanted 0 leaves 16 and a wanted 64 replaces it.
  const auto set = [](int& setting, int wanted) { setting = wanted != 0 ? wanted : setting; };
  set(params.numThreadPoolThreads, sizing.pool_threads);
  set(params.highPriThreadPoolThreads, sizing.high_priority_pool_threads);
  set(params.dbAsyncWorkThreads, sizing.async_work_threads);
  set(params.numThreadsOverride, sizing.writer_threads);
}

// Unlike GetVorClient, leaves the mark of a client that a resident host is using as it is.
Result<ClientHandle> ClientOfPath(std::string_view path) {
  VORN_TRY(init());
  const std::optional<ClusterOfPath> cluster = parseClusterName(path, *ClusterTable());
  if (!cluster) return Status(EINVAL);
  return ClientOf(FindCluster(cluster->name, /*port=*/0, /*ask_global_namespace=*/false));
}

void FlushEveryLog() {
  if (GTrace* log = GT) {
    log->ForEachBuffer([](GTraceSingleThread& buffer) { buffer.FlushOutput(); });
  }
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace

// Goes from the cheapest source to the dearest: the table as it stands, the clusters file read
// anew, then DNS. Failures on the way are ignored, since the lookup that follows each step
// decides. Null means that no source knew the name.
const ClusterConfEntry* FindCluster(std::string_view name, uint16_t port,
                                    bool ask_global_namespace) {
  FCClusterConfParser& table = *ClusterTable();
  const auto look_up = [&] {
    // With a port the name is resolved as a host's.
    return port == 0 ? table.LookupCluster(name)
                     : RunBlocking([&] { return table.LookupCluster(name, port); });
  };
  if (const ClusterConfEntry* known = look_up()) return known;

  // Must come before the refresh, which then picks up what this wrote to the clusters file.
  if (ask_global_namespace) UpdateClustersFromGNS().IgnoreError();
  RunBlocking([&] { table.RefreshClusters().IgnoreError(); });
  if (const ClusterConfEntry* added = look_up()) return added;

  // DNS only reports whether it found the cluster; the entry itself is fetched by the same lookup
  // as before, so that a given port still counts.
  return table.LookupClusterInDns(name).ok() ? look_up() : nullptr;
}

Result<ClientHandle> connectCluster(std::string_view name, uint16_t port, bool new_instance) {
  VORN_TRY(init());
  if (name.empty()) return Status(EINVAL);
  // Skips the search, so the port plays no part here.
  if (IsDefault(name)) return ClientOf(ClusterTable()->GetDefaultClusterEntry(), new_instance);

  const ClusterConfEntry* cluster = FindCluster(name, port, /*ask_global_namespace=*/true);
  if (cluster == nullptr) {
    // A null from this ends as ENOENT in ClientOf.
    cluster = RunBlocking([&] { return ClusterTable()->AddCluster(name, port); });
  }
  return ClientOf(cluster, new_instance);
}

Result<ClientHandle> connectPath(std::string_view path) {
  if (path.empty()) {
    VORN_ERROR(LibHdfsApiSupport, "NULL uri");
    return Status(EINVAL);
  }
  // Tested before any URI parsing, as an absolute path has no authority to find.
  if (path.starts_with('/')) return ClientOfPath(path);

  VORN_ASSIGN(const UriAuthority authority, ParseUriAuthority(path));
  if (authority.host.empty()) return ClientOfPath(parsePath(path).value_or(""));
  return connectCluster(authority.host, authority.port, /*new_instance=*/false);
}

Result<ClientHandle> GetVorClient(std::string_view name, const HostSizing& sizing) {
  // Refused before any parameter is edited, so a bad call leaves the process's settings as they
  // were.
  if (name.empty() || sizing.writer_threads < 0) return Status(EINVAL);

  EditClientInitParams([&](VorClientInitParams& params) { ApplySizing(sizing, params); });
  VORN_TRY(
      init({.rpc_threads = sizing.rpc_threads, .core_site_override = sizing.core_site_override}));

  VORN_ASSIGN(ClientHandle client,
              ClientOf(FindCluster(name, /*port=*/0, /*ask_global_namespace=*/false)));
  // The client is shared, so the mark of the latest call holds for all its users, and a call with
  // the default sizing clears it.
  client->credentials().set_creds_mark(sizing.creds_mark);
  client->cid_cache().context().set_need_trel_gw_info(sizing.creds_mark);
  return client;
}

Result<ClientHandle> connectCluster(std::string_view name, bool pelk) {
  // The fields left out are zero and so keep their current settings.
  const HostSizing gateway = {.rpc_threads = 4,
                              .pool_threads = 64,
                              .writer_threads = 64,
                              .core_site_override = "/conf/pelk-core-site.xml"};
  Result<ClientHandle> client = GetVorClient(name, pelk ? gateway : HostSizing());
  if (!client.ok()) FlushEveryLog();
  return client;
}

Result<ClientHandle> connectPelkToCluster(std::string_view name,
                                          std::optional<std::string> core_site_override) {
  return GetVorClient(
      name, {.async_work_threads = 64, .core_site_override = std::move(core_site_override)});
}

Result<ClientHandle> connectZedaZOCluster(std::string_view host_list) {
  Status read;
  // The edit callback returns nothing, so the outcome is carried out through a captured variable.
  // A settings file that cannot be read ends the call before this function starts the process up.
  EditClientInitParams([&](VorClientInitParams& params) { read = ParseDbClientConf(&params); });
  VORN_TRY(read);
  VORN_TRY(init());

  FCClusterConfParser& table = *ClusterTable();
  if (IsDefault(host_list)) return ClientOf(table.GetDefaultClusterEntry());
  // The lookup comes first so that a list already known yields its old entry, and with it the
  // client shared under that entry.
  return ClientOf(RunBlocking([&] {
    const ClusterConfEntry* known = table.LookupZedaZOCluster(host_list);
    return known != nullptr ? known : table.AddZedaZOCluster(host_list);
  }));
}

Result<ClientHandle> connectZedaZOClusterDefault(std::optional<std::string_view> host_list) {
  VORN_TRY(init());
  if (host_list) return connectZedaZOCluster(*host_list);

  const std::optional<std::string> name = getDefaultClusterName();
  // One argument selects the overload with `pelk`, so this goes through GetVorClient with default
  // sizing and does not ask the global namespace.
  return name ? connectCluster(*name) : Status(ENOENT);
}

std::optional<std::string> getDefaultClusterName() {
  // Tolerates a missing table, so it can be called before start-up and then gives no name.
  const FCClusterConfParser* table = ClusterTable();
  return table != nullptr ? table->GetDefaultClusterName() : std::nullopt;
}

Status UpdateClustersFromGNS() {
  FCClusterConfParser& table = *ClusterTable();
  const ClusterConfEntry* cluster = table.GetDefaultClusterEntry();
  if (cluster == nullptr) {
    VORN_ERROR(LibHdfsFCClusterConf, "UpdateClustersFromGNS: failed to get default cluster ");
    return Status(ENOENT);
  }
  // Calls ClientOf directly, since connecting by name could lead back here through FindCluster.
  // The handle keeps the client alive while its CLDB connection is used below.
  const Result<ClientHandle> client = ClientOf(cluster);
  if (!client.ok()) {
    VORN_WARN(LibHdfsFCClusterConf, "UpdateClustersFromGNS: failed to get default clnt object %d ",
              client.code());
    return client.status();
  }

  const Status status(GetCGInfoAndUpdateGlobalConf((*client)->cid_cache().cldb(), table).status());
  if (!status.ok()) {
    VORN_ERROR(LibHdfsFCClusterConf, "UpdateClustersFromGNS: failed to update clusters from GNS.");
  }
  return status;
}

}  // namespace vorn::fs
