/*
 * Wraps an LruCache in a mutex, one locked step per call.
 */
#include "file/inode/path_cache.h"

#include "base/trace.h"

namespace vorn::fs {

std::optional<std::string> PathCache::GetPathFromCache(const Fid& fid) {
  MutexLock lock(mutex_);
  const std::string* const path = paths_.Find(fid);
  if (path == nullptr) return std::nullopt;
  // Copied under the lock, as another thread may evict the entry afterwards.
  return *path;
}

void PathCache::CreatePathCacheEntry(const Fid& fid, std::string_view path) {
  MutexLock lock(mutex_);
  // A new entry beyond 32778 pushes out the one used longest ago.
  if (const auto evicted = paths_.Put(fid, std::string(path))) {
    VORN_DEBUG(Pathcache,
               "LRU threshold crossed items = %llu limit = %llu ..removing fid for path = %s",
               kCapacity + 1, kCapacity + 1, evicted->second);
  }
}

bool PathCache::DeletePathCacheEntry(const Fid& fid) {
  MutexLock lock(mutex_);
  return paths_.Take(fid).has_value();
}

}  // namespace vorn::fs
