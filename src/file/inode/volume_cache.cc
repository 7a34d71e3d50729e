/*
 * Keeps volume names and mount points in an LRU map behind one mutex, and looks up names through
 * it. GetVolumeName tries the map, asks the CLDB on a miss and enters the answer. The mutex is not
 * held during that request, so two callers that miss together both ask, and the later answer
 * replaces the earlier.
 */
#include "file/inode/volume_cache.h"

#include <utility>

#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "cldb/volume_queries.h"
#include "client/vor_client.h"
#include "file/inode/name_caches.h"

namespace vorn::fs {

std::optional<std::string> VolumeCache::GetVolNameFromCache(uint32_t volume_id) {
  MutexLock lock(mutex_);
  const Entry* const entry = volumes_.Find(volume_id);
  // An entry with an empty name counts as a miss here, though GetMountPathFromCache still answers
  // from it.
  if (entry == nullptr || entry->name.empty()) return std::nullopt;
  return entry->name;
}

std::optional<VolumeCache::Mount> VolumeCache::GetMountPathFromCache(uint32_t volume_id) {
  MutexLock lock(mutex_);
  const Entry* const entry = volumes_.Find(volume_id);
  if (entry == nullptr) return std::nullopt;
  return entry->mount;
}

void VolumeCache::CreateVolumeCacheEntry(uint32_t volume_id, const Fid& mount_directory,
                                         std::string_view name, bool is_cluster_root) {
  // Built before the lock is taken, so the name is copied outside it.
  Entry entry = {std::string(name), {mount_directory, is_cluster_root}};
  MutexLock lock(mutex_);
  if (const auto evicted = volumes_.Put(volume_id, std::move(entry))) {
    VORN_DEBUG(Volcache, "LRU threshold crossed items = %llu limit = %llu ..removing vol = %llu",
               kCapacity + 1, kCapacity + 1, evicted->first);
  }
}

bool VolumeCache::DeleteVolCacheEntry(uint32_t volume_id) {
  MutexLock lock(mutex_);
  // False means that there was no entry to remove.
  return volumes_.Take(volume_id).has_value();
}

Result<std::string> GetVolumeName(VorClient& client, uint32_t volume_id, bool use_cache) {
  VORN_DEBUG(Client, "Calling GetVolumeName: volid = %lld", volume_id);
  VolumeCache& cache = client.Attached<NameCaches>().volumes;
  if (use_cache) {
    if (std::optional<std::string> name = cache.GetVolNameFromCache(volume_id)) {
      VORN_DEBUG(Client, "GetVolumeNameCache hit: Volid: %lld , Volume name: %s", volume_id, *name);
      return *std::move(name);
    }
    VORN_DEBUG(Client, "GetVolumeNameCache Miss: volId: %lld", volume_id);
  }

  Result<VolumeMountPoint> volume = GetVolumeProp(client.cid_cache().cldb(), volume_id);
  VORN_DEBUG(Client, "GetVolumeName returns %s: %lld", volume.ok() ? volume->volume_name : "",
             volume.code());
  if (!volume.ok()) {
    VORN_ERROR(Client, "Could not get VolumeName for volid %llu", volume_id);
    // A failure is not cached, so the next call asks again.
    return volume.status();
  }

  if (use_cache) {
    VORN_DEBUG(Client, "GetVolumeNameCache Insert: VolId: %lldVolume Name : %s", volume_id,
               volume->volume_name);
    cache.CreateVolumeCacheEntry(volume_id, volume->mount_dir, volume->volume_name,
                                 volume->is_root_volume);
  }
  // The name is moved out last, since the log and the cache entry above still read it.
  return std::move(volume->volume_name);
}

}  // namespace vorn::fs
