#pragma once

#include <cstdint>
#include <string>

#include "base/fid.h"
#include "base/status.h"
#include "cldb/cluster_queries.h"

// Questions to the CLDB about one volume. Nothing is cached, and every call waits. A reply's own
// status counts as the call's failure.

namespace vorn::fs {

class CredentialsMsg;

namespace cldb {
class VolumeContainersMapResponse;
class VolumePropertiesLookupResponse;
}  // namespace cldb

// Whether the container's volume is a mirror. False, without asking, for container 0.
Result<bool> IsMirror(CldbClient& cldb, uint32_t cid);

// The quota of the file's volume, or else the figures of the cluster.
Result<DiskStatus> GetDiskStatusForFid(CldbClient& cldb, const Fid& fid);

Status GetVolumeProperties(CldbClient& cldb, uint32_t volume_id,
                           cldb::VolumePropertiesLookupResponse* reply);

struct VolumeMountPoint {
  Fid mount_dir;
  std::string volume_name;
  bool is_root_volume = false;
};

// ENOENT for a volume that is not mounted.
Result<VolumeMountPoint> GetVolumeProp(CldbClient& cldb, uint32_t volume_id);

Status DeleteSnapshot(CldbClient& cldb, uint32_t snapshot_id, const CredentialsMsg& creds);

// One page of the containers of the volume that holds `cid`. `start_cid` is 0 at first, and then
// one more than the last id received.
Status ListVolumeContainers(CldbClient& cldb, uint32_t cid, uint32_t start_cid,
                            cldb::VolumeContainersMapResponse* reply);

}  // namespace vorn::fs
