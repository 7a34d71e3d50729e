#pragma once

// How the C doors get a client. The first call starts the process up. Any thread or fiber but an
// RPC thread; these wait. ENOENT means that there is no such cluster, or no core-site.xml.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "client/client_handle.h"

namespace vorn::fs {

struct ClusterConfEntry;

// The shared client of a cluster, or with `new_instance` one of the caller's own. "default" is the
// first cluster of the clusters file, and a name that nobody knows is taken for a CLDB at `port`.
Result<ClientHandle> connectCluster(std::string_view name, uint16_t port, bool new_instance);

// The shared client of the cluster that a vornfs URI or an absolute path names: this is how a path
// that leaves its cluster is followed. EINVAL for any other text.
Result<ClientHandle> connectPath(std::string_view path);

// How a resident host sizes the process, if it is the first to connect. Zero changes nothing.
struct HostSizing {
  int rpc_threads = 1;
  int pool_threads = 0;
  int high_priority_pool_threads = 0;
  int async_work_threads = 0;
  int writer_threads = 0;
  std::optional<std::string> core_site_override = {};

  // Marks the client's requests, and has it learn the servers' tiering gateways.
  bool creds_mark = false;
};

// The shared client of a cluster that the clusters file names.
Result<ClientHandle> GetVorClient(std::string_view name, const HostSizing& sizing = {});

// The same, sized for the object-store gateway if `pelk`. A failure writes the log out.
Result<ClientHandle> connectCluster(std::string_view name, bool pelk = false);

// The same for the object-store service.
Result<ClientHandle> connectPelkToCluster(std::string_view name,
                                          std::optional<std::string> core_site_override);

// For the table client, whose settings file they read: the cluster is "default" or is given by its
// CLDBs, "host[:port],host[:port]". Without a list no such file is needed.
Result<ClientHandle> connectZedaZOCluster(std::string_view host_list);
Result<ClientHandle> connectZedaZOClusterDefault(std::optional<std::string_view> host_list);

std::optional<std::string> getDefaultClusterName();

// Looks a cluster up, and failing that looks again after reading the clusters file anew; with
// `ask_global_namespace`, also the default cluster's list of its group. Needs start-up.
const ClusterConfEntry* FindCluster(std::string_view name, uint16_t port,
                                    bool ask_global_namespace);

// Has the default cluster's client rewrite the global clusters file. ENOENT without a default
// cluster, or the failure to get its client.
Status UpdateClustersFromGNS();

}  // namespace vorn::fs
