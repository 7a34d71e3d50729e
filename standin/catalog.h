#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "standin/credentials.h"
#include "standin/net/call.h"
#include "standin/table.h"

namespace vorn::fs::cldb {
class ContainerInfo;
}

namespace vorn::standin {

inline constexpr std::string_view kRootVolumeName = "vorn.cluster.root";

// Where a tiering gateway listens.
struct GatewayRecord {
  NodeId id = 0;
  std::vector<std::string> addresses = {};
  uint16_t port = 0;
};

// A file server as the CLDB describes it. Addresses are IPv4 or IPv6 text.
struct ServerRecord {
  NodeId id = 0;
  std::string hostname = {};
  std::string topology = {};
  std::vector<std::string> addresses = {};
  uint16_t port = 0;
  std::vector<uint16_t> secondary_ports = {};
  std::vector<std::string> external_addresses = {};
  std::vector<uint16_t> external_ports = {};
  std::optional<GatewayRecord> gateway = {};
  bool running = true;    // What the CLDB finds when a client reports the server.
  bool reachable = true;  // What the CLDB believes, and tells clients.
};

struct ContainerRecord {
  uint32_t id = 0;
  uint32_t volume_id = 0;
  NodeId master = 0;                 // One of `servers`, or 0 for none.
  std::vector<NodeId> servers = {};  // Every server with a copy.
  uint32_t snapshot_id = 0;          // Not 0 in a container of a snapshot...
  uint32_t read_write_cid = 0;       // ...which was made from this one.
  uint32_t mirror_cid = 0;           // Not 0 in a container of a mirror volume.
};

struct VolumeRecord {
  uint32_t id = 0;
  std::string name = {};
  uint32_t root_cid = 0;
  std::string topology = {};

  std::string mount_path = {};  // Empty while the volume is not mounted.
  fs::Fid mount_point = {};     // The volume's link...
  fs::Fid mount_parent = {};    // ...and the directory that holds it.

  uint64_t quota_mb = 0;  // 0 for none.
  uint64_t used_mb = 0;

  std::string mirror_of = {};       // The name of the volume that this one mirrors.
  uint64_t mirror_time_ms = 0;      // How fresh the mirror is.
  std::string source_cluster = {};  // Where the mirrored volume lies, if in another cluster.

  uint32_t tier_id = 0;  // 0 when the volume is not tiered.
  std::optional<GatewayRecord> gateway = {};
  bool erasure_coded = false;
  uint64_t erasure_coding_size_mb = 0;
  uint32_t data_columns = 0;
  uint32_t parity_columns = 0;
  uint32_t stripe_depth_mb = 0;
};

struct SnapshotRecord {
  uint32_t id = 0;
  uint32_t volume_id = 0;
  std::string name = {};
  uint64_t verifier = 0;
  bool complete = true;
  uint32_t root_cid = 0;
  std::map<uint32_t, uint32_t> containers = {};  // Read-write container to its frozen copy.
};

struct UserRecord {
  uint32_t id = 0;
  std::string name = {};
  std::vector<uint32_t> gids = {};
};

struct GroupRecord {
  uint32_t id = 0;
  std::string name = {};
};

struct TierRecord {
  uint32_t id = 0;
  std::string name = {};
  std::string meta_volume_path = {};
};

// What the CLDB and the file servers of one cluster both know. Any thread may use it, and a test
// may change any record at any time. The catalog calls nobody: the file servers learn of a new or
// vanished container by looking it up.
class Catalog {
 public:
  Table<ServerRecord> servers;
  Table<ContainerRecord> containers;
  Table<VolumeRecord> volumes;
  Table<SnapshotRecord> snapshots;
  Table<UserRecord> users;
  Table<GroupRecord> groups;
  Table<TierRecord> tiers;

  // Gives `volume` an id and a root container, neither of which was ever used before, and adds it.
  // EEXIST when the name is taken.
  fs::Result<VolumeRecord> CreateVolume(VolumeRecord volume);
  std::optional<VolumeRecord> FindVolume(std::string_view name) const;
  std::optional<VolumeRecord> VolumeOfContainer(uint32_t cid) const;

  // Removes a volume with its containers and snapshots. False when there is none.
  bool RemoveVolume(uint32_t volume_id);

  // Adds a container with copies on up to three reachable servers, which take turns as master.
  ContainerRecord CreateContainer(uint32_t volume_id);

  // The volume's containers without those of its snapshots, in the order of their ids.
  std::vector<ContainerRecord> ContainersOf(uint32_t volume_id) const;

  // Makes `server` the master, or without one the next reachable server that has a copy. False
  // when there is no such container or server.
  bool MoveMaster(uint32_t cid, NodeId server = 0);

  // Marks a server unreachable and moves every master away from it that can be moved.
  void FailServer(NodeId server);

  // Adds `snapshot`, of which the volume, name, verifier and completeness count, and one snapshot
  // container for each container of the volume. EEXIST when the name is taken in the volume,
  // ENOENT when there is no such volume.
  fs::Result<SnapshotRecord> CreateSnapshot(SnapshotRecord snapshot);
  std::optional<SnapshotRecord> FindSnapshot(uint32_t volume_id, std::string_view name) const;

  // Removes a snapshot with its containers. False when there is none.
  bool RemoveSnapshot(uint32_t snapshot_id);

  // Writes the record that clients get for a container. False when there is no such container.
  bool Describe(uint32_t cid, fs::cldb::ContainerInfo* info, bool with_gateways = false) const;

 private:
  static constexpr uint32_t kFirstCid = 2049;
  static constexpr uint32_t kFirstSnapshotCid = 256000049;

  bool IsReachable(NodeId server) const;

  std::mutex change_mutex_;  // Held by changes that look at several records before they act.
  std::atomic<uint32_t> next_volume_id_ = 1001;
  std::atomic<uint32_t> next_snapshot_id_ = 5001;
  std::atomic<uint32_t> next_cid_ = kFirstCid;
  std::atomic<uint32_t> next_snapshot_cid_ = kFirstSnapshotCid;
};

}  // namespace vorn::standin
