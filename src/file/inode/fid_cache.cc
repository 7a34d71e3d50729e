#include "file/inode/fid_cache.h"

#include <vector>

#include "base/trace.h"
#include "file/inode/inode_tab.h"

namespace vorn::fs {

std::optional<Fid> FidCache::GetFidFromCache(std::string_view path, std::optional<uint32_t> uid) {
  MutexLock lock(mutex_);
  const Entry* const entry = Lookup(path, uid);
  if (entry == nullptr) return std::nullopt;
  return entry->fid;
}

void FidCache::CreateFidCacheEntry(std::string_view path, const Fid& fid,
                                   std::optional<uint32_t> uid) {
  if (disabled_) return;
  MutexLock lock(mutex_);
  if (const Entry* known = Lookup(path, uid); known != nullptr && known->fid == fid) return;

  if (const auto evicted = entries_.Put(std::string(path), {fid, uid})) {
    const Fid& gone = evicted->second.fid;
    VORN_DEBUG(Fidcache,
               "LRU threshold crossed items = %llu limit = %llu ..removing fid (%llu, %llu)",
               kCapacity + 1, kCapacity + 1, gone.cid, gone.cinum);
  }
}

std::optional<Fid> FidCache::DeleteFidCacheEntry(std::string_view path) {
  MutexLock lock(mutex_);
  const std::optional<Entry> entry = entries_.Take(path);
  if (!entry) return std::nullopt;
  return entry->fid;
}

void FidCache::PurgeFidCacheEntries(std::initializer_list<std::string_view> prefixes) {
  std::vector<Fid> purged;
  MutexLock lock(mutex_);
  for (const std::string_view prefix : prefixes) {
    entries_.EraseFrom(prefix, [&](const std::string& path, const Entry& entry) {
      if (!path.starts_with(prefix)) return false;
      purged.push_back(entry.fid);
      return true;
    });
  }
  lock.unlock();

  for (const Fid& fid : purged) inodes_.Invalidate(fid, false);
}

const FidCache::Entry* FidCache::Lookup(std::string_view path, std::optional<uint32_t> uid) {
  const Entry* const entry = entries_.Find(path);
  if (entry == nullptr || !uid || !entry->uid || entry->uid == uid) return entry;
  entries_.Take(path);
  return nullptr;
}

}  // namespace vorn::fs
