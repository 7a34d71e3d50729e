#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_addr.h"
#include "base/status.h"
#include "cldb/container_table.h"
#include "cldb/server_table.h"
#include "dispatch/mutex.h"
#include "dispatch/single_flight.h"

namespace vorn::fs {

class CldbClient;
class Server;
class VolumeRoots;

namespace cldb {
class ContainerInfo;
}

struct FillOptions {
  bool is_update = false;        // The entry must name a master.
  bool need_trel_gw = false;     // Asks the master CLDB, and for the tiering gateways too.
  bool no_hard_mount = false;    // Failures are logged at DEBUG only.
  bool keep_cldb_order = false;  // The servers are not sorted by nearness.
};

// How a record that the caller already has is stored.
struct RecordOptions {
  const char* caller = "";  // For the log.
  bool use_master = false;  // The record must name a master, whose binding is returned.
  bool is_mirror = false;   // False overrules the record.
  std::optional<std::string> src_cluster = {};
  bool master_failover = false;
  bool mark_bindings = false;  // The servers are the client's fixed ones, and are trusted.
  bool keep_existing = false;  // An entry that is there already keeps its servers.
  bool check_bindings = true;  // A server whose ports have changed gets a new slot.
  bool keep_cldb_order = false;
};

struct ServerAddress {
  IpAddr ip;
  uint16_t port = 0;
};

// Whether a record names a server with an address, and a master if one is needed. Logs what not.
bool checkCInfoSanity(uint32_t cid, const cldb::ContainerInfo& record, bool need_master);

// The container entries and the server table under their one lock, and the ways of filling them.
// Any thread or fiber. What may fill an entry may wait.
class ContainerCache {
 public:
  // The tables, for as long as this holds the lock. Nothing may wait meanwhile.
  struct Access {
    MutexLock lock;
    ContainerTable& entries;
    ServerTable& servers;
    CidCacheEntry* entry = nullptr;  // From AllocateAndFillEntry.
  };

  ContainerCache(CldbClient& cldb, VolumeRoots& volumes) : cldb_(cldb), volumes_(volumes) {}

  Access Lock() { return {MutexLock(cacheLock_), entries_, servers_}; }

  // An entry with at least one server. However many ask for a missing one, one at a time asks the
  // CLDB; failures are not remembered. ENODEV for a container without servers or a needed master,
  // ENOENT for one that does not exist.
  Result<Access> AllocateAndFillEntry(uint32_t cid, const FillOptions& options = {});

  // These store a record and give the first binding of its first server, or of its master. Null
  // for a record that is of no use.
  RpcBinding* AddContainerInfo(uint32_t cid, const cldb::ContainerInfo& record,
                               const RecordOptions& options);
  RpcBinding* AddEntryForCid(uint32_t cid, uint64_t volume_id, const Server& server,
                             bool use_master);
  RpcBinding* AddEntriesForCid(uint32_t cid, std::span<const ServerAddress> addresses,
                               bool use_master, const char* caller);  // The first is the master.

  // Also forgets the volumes whose root it is.
  void RemoveEntryForCid(uint32_t cid);

  // Keeps the container's entry, if there is one, from that removal.
  void SetNoDelete(uint32_t cid, bool no_delete);

  // These ask the CLDB if need be.
  Result<uint64_t> GetVolIdForCid(uint32_t cid);
  Result<bool> IsMirror(uint32_t cid);
  Result<std::vector<ServerAddress>> GetIpPortsForCid(uint32_t cid);

  // These go by what is cached.
  void SetVolIdForCid(uint32_t cid, uint64_t volume_id);
  bool IsSnapOrMirror(uint32_t cid);
  int ValidNumFileServers(uint32_t cid);
  RpcBinding* GetBindingAt(ServerIndex index);  // Null for an index that no server has.

  // The client's place in the cluster, by which servers and mirrors are ordered.
  void setMyTopology(std::string_view topology);
  std::string topology();
  bool NeedsTopology();

 private:
  Status Fill(uint32_t cid, const FillOptions& options);
  RpcBinding* Store(uint32_t cid, const cldb::ContainerInfo& record, const RecordOptions& options);
  Result<Access> FillForQuery(uint32_t cid);

  // These need the lock. Populate gives null, and leaves no entry, when no server is of use.
  CidCacheEntry* Populate(uint32_t cid, const cldb::ContainerInfo& record,
                          const RecordOptions& options);
  Status DropMasterless(uint32_t cid, bool* dropped_once);

  CldbClient& cldb_;
  VolumeRoots& volumes_;
  SingleFlight<uint32_t, Status> fills_;

  Mutex cacheLock_;  // Guards what follows.
  ContainerTable entries_;
  ServerTable servers_;
  std::optional<std::string> topology_;
  int64_t topologyTime_ = 0;
};

}  // namespace vorn::fs
