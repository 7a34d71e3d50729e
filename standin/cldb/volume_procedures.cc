/*
 * Answers lookups of volumes, their roots, tiers and gateways, and removes snapshots. Each lookup
 * takes a copy of a record from the catalog, and the Describe helpers translate it into the reply,
 * so the root, volume and property lookups describe a volume alike. The root lookup does the most:
 * it also reports cluster settings and CLDB nodes, and can answer with a volume's mirrors in place
 * of the volume. The catalog is not locked across its calls, so a reply may mix states if a record
 * changes meanwhile.
 */
#include "proto/cldb.pb.h"
#include "standin/addresses.h"
#include "standin/cldb/cldb.h"
#include "standin/cldb/procedures.h"

namespace vorn::standin {
namespace {

using namespace fs::cldb;

// A zero leaves its field unset, so a client can tell by presence whether the volume has a tier or
// erasure coding columns.
void DescribeTiering(const VolumeRecord& volume, VolumeProperties* properties) {
  if (volume.tier_id != 0) properties->mutable_tierprops()->set_tierid(volume.tier_id);
  if (volume.data_columns != 0) properties->set_numecdatacolumns(volume.data_columns);
  if (volume.parity_columns != 0) properties->set_numecparitycolumns(volume.parity_columns);
  if (volume.stripe_depth_mb != 0) properties->set_ecstripedepthmb(volume.stripe_depth_mb);
}

void DescribeVolume(const Cldb& cldb, const VolumeRecord& volume, VolumeProperties* properties) {
  properties->set_volumeid(volume.id);
  properties->set_volumename(volume.name);
  properties->set_quota(volume.quota_mb);
  // Follows from the cluster, not the volume: every volume reports wire security as soon as there
  // is an authority.
  properties->set_wiresecurityenabled(cldb.authority() != nullptr);
  if (!volume.topology.empty()) properties->mutable_topology()->set_rackpath(volume.topology);

  // The flag comes from the path and the two fids from the mount point, so a record needs both set
  // to describe a mounted volume in full.
  properties->set_mounted(!volume.mount_path.empty());
  if (volume.mount_point != fs::Fid()) {
    volume.mount_point.CopyTo(properties->mutable_mountdirfid());
    volume.mount_parent.CopyTo(properties->mutable_parentfid());
  }

  properties->set_ismirror(!volume.mirror_of.empty());
  if (properties->ismirror()) {
    properties->mutable_mirrorinfo()->set_mirrordatatime(volume.mirror_time_ms);
  }
  DescribeTiering(volume, properties);
}

void DescribeQuota(const VolumeRecord& volume, VolumeQuotaInfo* quota) {
  quota->set_quota(volume.quota_mb);
  quota->set_used(volume.used_mb);
}

// The unreachable nodes come last, and once more in lists of their own.
void DescribeCldbNodes(Cldb& cldb, ContainerRootLookupResponse* reply) {
  for (const CldbNodeRecord& node : cldb.nodes().List()) {
    // Each node goes into exactly one of the two lists here, which keeps the reachable ones in
    // front once the lists are joined below.
    fs::IPPort* internal = node.reachable ? reply->add_ipports() : reply->add_unreachableipports();
    DescribePort(node.addresses, node.port, internal);
    internal->mutable_values3()->Assign(node.extra_ports.begin(), node.extra_ports.end());
    if (!node.external_addresses.empty()) {
      DescribePort(
          node.external_addresses, node.external_port,
          node.reachable ? reply->add_externalipports() : reply->add_unreachableextipports());
    }
  }
  // Must wait until the loop is done. With nodes A, B and C of which B is unreachable, ipports
  // becomes A, C, B, while unreachableipports still holds B.
  reply->mutable_ipports()->MergeFrom(reply->unreachableipports());
  reply->mutable_externalipports()->MergeFrom(reply->unreachableextipports());
}

Status DescribeRoot(Cldb& cldb, const ContainerRootLookupRequest& request,
                    ContainerRootLookupResponse* reply) {
  const Catalog& catalog = cldb.catalog();
  // Without wantmirror the filter rejects every volume, so the list is empty and the path is
  // looked up as a plain volume name.
  const auto mirrors = catalog.volumes.List([&](const VolumeRecord& volume) {
    return request.wantmirror() && volume.mirror_of == request.rootpath();
  });
  for (const VolumeRecord& mirror : mirrors) {
    catalog.Describe(mirror.root_cid, reply->add_mirrorcontainers());
    DescribeVolume(cldb, mirror, reply->add_mirrorvolumeproperties());
  }

  // The first mirror takes the place of the volume, whose own record is then not read. If mirrors
  // were wanted but none exist, the volume itself answers, and only this branch can end in ENOENT.
  const auto volume = mirrors.empty() ? catalog.FindVolume(request.rootpath()) : mirrors.front();
  if (!volume) return Status(ENOENT);
  catalog.Describe(volume->root_cid, reply->mutable_container());
  reply->set_ismirror(!volume->mirror_of.empty());
  if (!volume->source_cluster.empty()) reply->set_srccluster(volume->source_cluster);
  return Status::Ok();
}

Status LookUpRoot(Cldb& cldb, Call&, const ContainerRootLookupRequest& request,
                  ContainerRootLookupResponse* reply) {
  const CldbSettings settings = cldb.settings();
  if (!settings.connect_string.empty()) reply->set_zkconnectstring(settings.connect_string);
  if (request.needtopology() && !settings.client_topology.empty()) {
    reply->set_clienttopology(settings.client_topology);
  }
  // An empty path asks only about the cluster: it gets the nodes even without needcldbinfo, and
  // succeeds without a container.
  const bool is_probe = request.rootpath().empty();
  if (request.needcldbinfo() || is_probe) DescribeCldbNodes(cldb, reply);
  return is_probe ? Status::Ok() : DescribeRoot(cldb, request, reply);
}

Status LookUpVolume(Cldb& cldb, Call&, const VolumeLookupRequest& request,
                    VolumeLookupResponse* reply) {
  const Catalog& catalog = cldb.catalog();
  // A container id takes precedence, and the name is then ignored.
  const auto volume = request.has_cid() ? catalog.VolumeOfContainer(request.cid())
                                        : catalog.FindVolume(request.volumename());
  if (!volume) return Status(ENOENT);

  VolumeInfo* info = reply->mutable_volinfo();
  DescribeVolume(cldb, *volume, info->mutable_volproperties());
  DescribeQuota(*volume, info->mutable_volquota());
  catalog.Describe(volume->root_cid, info->mutable_rootcontainer());
  const CldbSettings settings = cldb.settings();
  // These two are totals of the cluster from the settings; the volume's own figures are in its
  // quota.
  reply->set_capacitymb(settings.capacity_mb);
  reply->set_usedmb(settings.used_mb);
  return Status::Ok();
}

// Needs only the volume's id and leaves out the root container and the cluster's totals, unlike
// LookUpVolume.
Status LookUpProperties(Cldb& cldb, Call&, const VolumePropertiesLookupRequest& request,
                        VolumePropertiesLookupResponse* reply) {
  const auto volume = cldb.catalog().volumes.Find(request.volumeid());
  if (!volume) return Status(ENOENT);
  DescribeVolume(cldb, *volume, reply->mutable_volproperties());
  DescribeQuota(*volume, reply->mutable_volquota());
  return Status::Ok();
}

Status RemoveSnapshot(Cldb& cldb, Call&, const SnapshotRemoveRequest& request,
                      SnapshotRemoveResponse*) {
  return Status(cldb.catalog().RemoveSnapshot(request.snapshotid()) ? 0 : ENOENT);
}

// A tier that the catalog lacks is ENOENT, which a client takes as the answer.
Status LookUpTier(Cldb& cldb, Call&, const TierLookupRequest& request, TierLookupResponse* reply) {
  const auto tier = cldb.catalog().tiers.Find(request.tierid());
  if (!tier) return Status(ENOENT);
  TierProperties* properties = reply->mutable_tierproperties();
  properties->set_tierid(tier->id);
  properties->set_tiername(tier->name);
  properties->set_metavolumepath(tier->meta_volume_path);
  return Status::Ok();
}

// A volume without a gateway is EINVAL: after ENOENT a client asks for this one again.
Status LookUpGateway(Cldb& cldb, Call&, const VolumeTierGatewayRequest& request,
                     VolumeTierGatewayResponse* reply) {
  const auto volume = cldb.catalog().volumes.Find(request.volumeid());
  if (!volume || !volume->gateway) return Status(EINVAL);
  reply->set_volumeid(volume->id);
  DescribeGateway(*volume->gateway, reply->mutable_gatewayinfo());
  reply->set_erasurecoded(volume->erasure_coded);
  // The size is sent only for an erasure-coded volume; otherwise the field stays unset, whatever
  // the record holds.
  if (volume->erasure_coded) reply->set_ecsizemb(volume->erasure_coding_size_mb);
  return Status::Ok();
}

}  // namespace

// VolumeLookupProc and SnapshotRemoveProc are on the master's list, so a read-only node answers
// them with EROFS; it serves the other four.
void AddVolumeProcedures(Cldb& cldb) {
  cldb.Add(ContainerRootLookupProc, LookUpRoot);
  cldb.Add(VolumeLookupProc, LookUpVolume);
  cldb.Add(VolumePropertiesLookupProc, LookUpProperties);
  cldb.Add(SnapshotRemoveProc, RemoveSnapshot);
  cldb.Add(TierLookupProc, LookUpTier);
  cldb.Add(VolumeTierGatewayProc, LookUpGateway);
}

}  // namespace vorn::standin
