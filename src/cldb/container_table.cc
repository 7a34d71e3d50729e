#include "cldb/container_table.h"

#include <algorithm>

#include "base/trace.h"
#include "cldb/cache_settings.h"

namespace vorn::fs {
namespace {

bool IsExpired(const CidCacheEntry& entry) {
  return !entry.permanent && HasExpired(entry.fillTime);
}

}  // namespace

CidCacheEntry* ContainerTable::Find(uint32_t cid) {
  const auto found = byCid_.find(cid);
  return found != byCid_.end() ? &*found->second : nullptr;
}

CidCacheEntry* ContainerTable::Lookup(uint32_t cid) {
  CidCacheEntry* const entry = Find(cid);
  if (entry == nullptr || !IsExpired(*entry)) return entry;
  VORN_DEBUG(Cidcache, "cidcache entry for cid %llu has expired, discarding", cid);
  RemoveAndDeleteUnlocked(cid);
  return nullptr;
}

CidCacheEntry* ContainerTable::Use(uint32_t cid) {
  const auto found = byCid_.find(cid);
  if (found == byCid_.end()) return nullptr;
  if (IsExpired(*found->second)) {
    VORN_DEBUG(Cidcache, "cidcache entry for cid %llu has expired, refreshing", cid);
    Erase(cid);
    return nullptr;
  }
  lru_.splice(lru_.begin(), lru_, found->second);
  return &lru_.front();
}

CidCacheEntry& ContainerTable::LookupOrCreate(uint32_t cid) {
  if (CidCacheEntry* const entry = Use(cid)) return *entry;
  if (lru_.size() == kCapacity) {
    Erase(std::find_if(lru_.rbegin(), lru_.rend(), [](const CidCacheEntry& entry) {
            return !entry.permanent;
          })->cid);
  }
  VORN_DEBUG(Cidcache, "Created new entry for cid %llu", cid);
  lru_.push_front({.cid = cid});
  byCid_[cid] = lru_.begin();
  return lru_.front();
}

void ContainerTable::RemoveAndDeleteUnlocked(uint32_t cid) {
  const CidCacheEntry* const entry = Find(cid);
  if (entry == nullptr || entry->permanent) return;
  VORN_DEBUG(Cidcache, "RemoveAndDeleteUnlocked: CID %u", cid);
  Erase(cid);
}

void ContainerTable::Erase(uint32_t cid) { lru_.erase(byCid_.extract(cid).mapped()); }

}  // namespace vorn::fs
