#include "cldb/snapshot_map.h"

#include "base/trace.h"
#include "proto/common.pb.h"

namespace vorn::fs {
namespace {

bool IsSnapCid(uint32_t cid) {
  const VornClusterDefaults& defaults = VornClusterDefaults::default_instance();
  return cid > defaults.snapcidlowerbound() && cid < defaults.snapcidupperbound();
}

}  // namespace

bool IsSnapshotContainer(uint32_t cid) {
  const VornClusterDefaults& defaults = VornClusterDefaults::default_instance();
  return cid > defaults.snapcidlowerbound() && int64_t{cid} <= defaults.snapcidupperbound();
}

void SnapshotMap::AddSnapMapEntry(uint32_t snap_cid, uint32_t rw_cid) {
  if (!IsSnapCid(snap_cid)) return;
  const MutexLock lock(snapLock_);
  if (snapTab_.size() >= kCapacity) return;
  VORN_DEBUG(Cidcache, "AddSnapMapEntry(): snapCid = %d is a snapCid, rwCid = %d", snap_cid,
             rw_cid);
  if (!snapTab_.emplace(snap_cid, rw_cid).second) {
    VORN_DEBUG(Cidcache, "AddSnapMapEntry(): snapCid = %d, rwCid = %d, entry exists", snap_cid,
               rw_cid);
    return;
  }
  VORN_DEBUG(Cidcache, "AddSnapMapEntry(): snapCid = %d, rwCid = %d, map added", snap_cid, rw_cid);
  VORN_DEBUG(Cidcache, "AddSnapMapEntry(): snapMapCount = %d", snapTab_.size());
}

void SnapshotMap::RemoveSnapMapEntry(uint32_t snap_cid) {
  if (!IsSnapCid(snap_cid)) return;
  VORN_DEBUG(Cidcache, "RemoveSnapMapEntry(): snapCid = %d is a snapCid", snap_cid);
  const MutexLock lock(snapLock_);
  snapTab_.erase(snap_cid);
}

uint32_t SnapshotMap::GetRWCid(uint32_t cid) const {
  if (!IsSnapCid(cid)) return 0;
  VORN_DEBUG(Cidcache, "GetRWCid(): snapCid = %d is a snapCid", cid);
  const MutexLock lock(snapLock_);
  const auto found = snapTab_.find(cid);
  if (found == snapTab_.end()) {
    VORN_DEBUG(Cidcache, "GetRWCid(): didn't find rwCid = %d for the snapCid = %d, in the cache", 0,
               cid);
    return 0;
  }
  VORN_DEBUG(Cidcache, "GetRWCid(): found rwCid = %d for the snapCid = %d, in the cache",
             found->second, cid);
  return found->second;
}

uint32_t SnapshotMap::ServingCid(uint32_t cid) const {
  const uint32_t rw_cid = GetRWCid(cid);
  return rw_cid != 0 ? rw_cid : cid;
}

}  // namespace vorn::fs
