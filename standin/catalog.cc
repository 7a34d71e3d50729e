/*
 * Keeps the records of volumes, containers, snapshots and servers and the links between them. A
 * new volume gets a root container, which is spread over reachable servers, and a snapshot gets
 * its own copy of each container record of its volume. Creating volumes and snapshots and failing
 * a server run under change_mutex_, so that a check and the change based on it form one step.
 * Describe joins a container with its servers into a reply.
 */
#include "standin/catalog.h"

#include <algorithm>

#include "proto/cldb.pb.h"
#include "standin/addresses.h"

namespace vorn::standin {
namespace {

using fs::Result;
using fs::Status;

constexpr size_t kCopies = 3;

// A snapshot id of 0 marks an ordinary container. Only copies made by CreateSnapshot also name the
// container they were taken from.
void DescribeOrigin(const ContainerRecord& container, fs::cldb::ContainerInfo* info) {
  info->set_cid(container.id);
  info->set_volumeid(container.volume_id);
  if (container.snapshot_id != 0) {
    info->set_snapid(container.snapshot_id);
    info->set_rwcid(container.read_write_cid);
    info->set_rwvolumeid(container.volume_id);
  }
  if (container.mirror_cid != 0) info->set_mirrorcid(container.mirror_cid);
}

}  // namespace

Result<VolumeRecord> Catalog::CreateVolume(VolumeRecord volume) {
  std::lock_guard lock(change_mutex_);
  if (FindVolume(volume.name)) return Status(EEXIST);
  volume.id = next_volume_id_++;
  // The container records its volume's id, so the id is assigned first. The volume itself is
  // stored last, when its root container already exists.
  volume.root_cid = CreateContainer(volume.id).id;
  if (!volume.mirror_of.empty()) {
    // A source in another cluster is not known here, but the mark must not be 0.
    const uint32_t source_cid = FindVolume(volume.mirror_of).value_or(volume).root_cid;
    containers.Update(volume.root_cid,
                      [&](ContainerRecord& root) { root.mirror_cid = source_cid; });
  }
  volumes.Put(volume);
  return volume;
}

std::optional<VolumeRecord> Catalog::FindVolume(std::string_view name) const {
  return volumes.FindIf([&](const VolumeRecord& volume) { return volume.name == name; });
}

std::optional<VolumeRecord> Catalog::VolumeOfContainer(uint32_t cid) const {
  const auto container = containers.Find(cid);
  return container ? volumes.Find(container->volume_id) : std::nullopt;
}

bool Catalog::RemoveVolume(uint32_t volume_id) {
  const auto in_volume = [&](const auto& record) { return record.volume_id == volume_id; };
  snapshots.EraseIf(in_volume);
  containers.EraseIf(in_volume);
  return volumes.Erase(volume_id);
}

// Places up to three copies on different reachable servers, starting one server further for each
// new id. With five usable servers, the third container gets positions 2, 3 and 4, and the next
// one 3, 4 and 0. The first server chosen becomes master; with none usable, the container is
// stored without servers.
ContainerRecord Catalog::CreateContainer(uint32_t volume_id) {
  ContainerRecord container{.id = next_cid_++, .volume_id = volume_id};
  const auto usable = servers.List(std::mem_fn(&ServerRecord::reachable));
  for (size_t copy = 0; copy < std::min(kCopies, usable.size()); ++copy) {
    container.servers.push_back(usable[(container.id - kFirstCid + copy) % usable.size()].id);
  }
  if (!container.servers.empty()) container.master = container.servers.front();
  containers.Put(container);
  return container;
}

// Snapshot copies carry the same volume id and are left out, otherwise a second snapshot would
// copy the containers of the first.
std::vector<ContainerRecord> Catalog::ContainersOf(uint32_t volume_id) const {
  return containers.List([&](const ContainerRecord& container) {
    return container.volume_id == volume_id && container.snapshot_id == 0;
  });
}

bool Catalog::IsReachable(NodeId server) const {
  const auto record = servers.Find(server);
  return record && record->reachable;
}

// With a server given, that server becomes master if it holds a copy, reachable or not. With 0,
// the search goes round the list from the current master: for servers 1, 2, 3 and master 2 it
// tries 3, then 1. If nothing fits, the master stays and the result is false.
bool Catalog::MoveMaster(uint32_t cid, NodeId server) {
  bool moved = false;
  containers.Update(cid, [&](ContainerRecord& container) {
    std::vector<NodeId> in_turn = container.servers;
    std::ranges::rotate(in_turn, std::ranges::find(in_turn, container.master));
    const auto chosen = std::ranges::find_if(in_turn, [&](NodeId each) {
      return server != 0 ? each == server : each != container.master && IsReachable(each);
    });
    moved = chosen != in_turn.end();
    if (moved) container.master = *chosen;
  });
  return moved;
}

void Catalog::FailServer(NodeId server) {
  std::lock_guard lock(change_mutex_);
  // The server is marked first, so that the searches below already see it as unreachable. A
  // container without another reachable copy keeps its failed master.
  servers.Update(server, [](ServerRecord& record) { record.reachable = false; });
  for (const ContainerRecord& container : containers.List()) {
    if (container.master == server) MoveMaster(container.id);
  }
}

Result<SnapshotRecord> Catalog::CreateSnapshot(SnapshotRecord snapshot) {
  std::lock_guard lock(change_mutex_);
  const auto volume = volumes.Find(snapshot.volume_id);
  if (!volume) return Status(ENOENT);
  if (FindSnapshot(snapshot.volume_id, snapshot.name)) return Status(EEXIST);

  snapshot.id = next_snapshot_id_++;
  snapshot.containers.clear();
  for (ContainerRecord copy : ContainersOf(volume->id)) {
    // The original id must be saved before the copy gets its own. The copy keeps the servers and
    // master of the original.
    copy.read_write_cid = copy.id;
    copy.id = next_snapshot_cid_++;
    copy.snapshot_id = snapshot.id;
    snapshot.containers[copy.read_write_cid] = copy.id;
    containers.Put(std::move(copy));
  }
  snapshot.root_cid = snapshot.containers[volume->root_cid];
  snapshots.Put(snapshot);
  return snapshot;
}

std::optional<SnapshotRecord> Catalog::FindSnapshot(uint32_t volume_id,
                                                    std::string_view name) const {
  return snapshots.FindIf([&](const SnapshotRecord& snapshot) {
    return snapshot.volume_id == volume_id && snapshot.name == name;
  });
}

bool Catalog::RemoveSnapshot(uint32_t snapshot_id) {
  if (!snapshots.Erase(snapshot_id)) return false;
  containers.EraseIf([&](const ContainerRecord& each) { return each.snapshot_id == snapshot_id; });
  return true;
}

// Returns false for an unknown container and passes over servers that have no record. The master
// is reported even when it is unreachable.
bool Catalog::Describe(uint32_t cid, fs::cldb::ContainerInfo* info, bool with_gateways) const {
  const auto container = containers.Find(cid);
  if (!container) return false;
  DescribeOrigin(*container, info);

  for (const NodeId id : container->servers) {
    const auto server = servers.Find(id);
    if (!server) continue;
    fs::Server* entry = server->reachable ? info->add_aservers() : info->add_unreachableservers();
    DescribeServer(*server, with_gateways, entry);
    if (id == container->master) *info->mutable_mserver() = *entry;
  }
  // Appended after the loop so that reachable servers come first: with the second of three servers
  // down, the list reads first, third, second.
  info->mutable_aservers()->MergeFrom(info->unreachableservers());
  return true;
}

}  // namespace vorn::standin
