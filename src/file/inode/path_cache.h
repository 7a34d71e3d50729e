#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/fid.h"
#include "dispatch/mutex.h"
#include "file/inode/lru_cache.h"

namespace vorn::fs {

// File ids and their paths, for the mount points of volumes. Thread-safe.
class PathCache {
 public:
  static constexpr size_t kCapacity = 32778;
  static constexpr int64_t kLifetimeSec = 900;  // From the last use.

  std::optional<std::string> GetPathFromCache(const Fid& fid);
  void CreatePathCacheEntry(const Fid& fid, std::string_view path);
  bool DeletePathCacheEntry(const Fid& fid);

 private:
  Mutex mutex_;
  LruCache<Fid, std::string> paths_{{kCapacity, kLifetimeSec}};  // Guarded by mutex_.
};

}  // namespace vorn::fs
