#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "dispatch/mutex.h"
#include "file/inode/lru_cache.h"

namespace vorn::fs {

class VorClient;

// The names and mount points of volumes, by id. Thread-safe.
class VolumeCache {
 public:
  static constexpr size_t kCapacity = 16410;
  static constexpr int64_t kLifetimeSec = 600;  // From the last use.

  struct Mount {
    Fid directory;
    bool is_cluster_root = false;
  };

  std::optional<std::string> GetVolNameFromCache(uint32_t volume_id);
  std::optional<Mount> GetMountPathFromCache(uint32_t volume_id);
  void CreateVolumeCacheEntry(uint32_t volume_id, const Fid& mount_directory, std::string_view name,
                              bool is_cluster_root);
  bool DeleteVolCacheEntry(uint32_t volume_id);

 private:
  struct Entry {
    std::string name;
    Mount mount;
  };

  Mutex mutex_;
  LruCache<uint32_t, Entry> volumes_{{kCapacity, kLifetimeSec}};  // Guarded by mutex_.
};

// Asks the CLDB, with `use_cache` through the client's volume cache.
Result<std::string> GetVolumeName(VorClient& client, uint32_t volume_id, bool use_cache);

}  // namespace vorn::fs
