#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "cldb/cache_context.h"
#include "cldb/cldb_addresses.h"
#include "cldb/cldb_client.h"
#include "cldb/container_cache.h"
#include "cldb/memory_watch.h"
#include "cldb/snapshot_map.h"
#include "cldb/volume_roots.h"

namespace vorn::fs {

class AttrMsg;

struct BindingOptions {
  bool is_update = false;      // Needs the master.
  bool no_hard_mount = false;  // Gives up after three tries, even under hard mount.

  // The server at this position in the container's list, and no other.
  std::optional<int> position = {};
};

struct VolumeLookupOptions {
  int link_type = 1;  // A VolLinkAttributeType: as the link's container (0), writable, mirror (2).
  const AttrMsg* link_attr = nullptr;     // The answer holds until the link's time changes.
  std::optional<uint32_t> link_cid = {};  // The container of the directory that holds the link.
  bool init_lookup = false;
  bool want_cldb_info = false;  // Also updates the list of CLDBs.
};

struct HostPort {
  std::string host;
  uint16_t port = 0;
};

struct ContainerHosts {
  std::vector<HostPort> servers;  // Those whose names are known.
  HostPort master;                // The name may be empty.
};

// Finds the servers of a client's containers and the roots of its volumes, and tells the CLDB when
// a server fails. It is the face of the parts below, and holds only the operations that span
// several of them. The CLDB's other questions are in cluster_queries.h and volume_queries.h.
//
// Any thread or fiber may call, except an RPC thread: whatever may ask the CLDB waits, under hard
// mount without end, until the owner's stop flag is set.
class CidCache {
 public:
  // `owner` must outlive the cache, and is not called before Init.
  CidCache(CidCacheOwner& owner, CidCacheOptions options);

  // Connects to the CLDBs and returns the root container of the root volume. Gives up even if hard
  // mount is wanted. EAGAIN when no CLDB is given. The RPC transport must be running.
  Result<uint32_t> Init(std::string_view root_volume_name, const CldbIpPortInfo& cldbs);

  // Binds the cache to the one server that holds `root_cid`. `cldbs` may be empty.
  void Init(uint32_t root_cid, const Server& server, const CldbIpPortInfo& cldbs);

  CacheContext& context() { return context_; }
  CldbClient& cldb() { return cldb_; }
  ContainerCache& containers() { return containers_; }
  VolumeRoots& volumes() { return volumes_; }
  SnapshotMap& snapshots() { return snapshots_; }
  MemoryWatch& memory_watch() { return memory_watch_; }

  bool hard_mount() const { return context_.hard_mount(); }
  void CheckMemoryThresholds() { memory_watch_.CheckMemoryThresholds(); }

  // A live server for a request. ENODEV when the tries are used up or the server at the position
  // is down, EINVAL for container 0 or a position out of range, EPERM without any CLDB, or the
  // failure of the lookup.
  Result<ServerBinding> GetBinding(uint32_t cid, const BindingOptions& options = {});

  // Every binding of such a server. Has no limit on its tries.
  Result<std::vector<RpcBinding*>> GetAllBindings(uint32_t cid, bool is_update);

  bool IsServerAlive(ServerIndex server);

  Result<ContainerHosts> GetHostsPortsForCid(uint32_t cid, bool want_master);

  // Tells the master CLDB that an update failed, and applies its answer: a new master, or that the
  // server is well. EAGAIN when no CLDB can be reached.
  Status ReportNodeFailure(uint32_t cid, const ServerBinding& failed);

  // Takes a server that did not answer off the container's list, and marks it down. Never waits.
  void RemoveServer(uint32_t cid, bool is_update, ServerIndex server);

  // The server has answered that it does not hold the container. Never waits.
  void HandleEnodevForCid(uint32_t cid, bool is_update, const ServerBinding& denier);

  // Makes the next request look the container up again. Never waits.
  void RemoveEntryForCid(uint32_t cid) { containers_.RemoveEntryForCid(cid); }

  // The root container of a volume, or of its nearest mirror. ENOENT for an unknown link type.
  Result<VolumeRoot> GetCidForVolume(std::string_view name,
                                     const VolumeLookupOptions& options = {});

 private:
  void CreateCache();

  CacheContext context_;
  CldbClient cldb_{context_};
  VolumeRoots volumes_{!context_.options().disable_name_cache};
  SnapshotMap snapshots_;
  ContainerCache containers_{cldb_, volumes_};
  MemoryWatch memory_watch_;
};

}  // namespace vorn::fs
