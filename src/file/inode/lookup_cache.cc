/*
 * Walks a path one component at a time, looking up each name under the directory that the step
 * before led to. All entries sit in one LruCache under one mutex. Lookups only peek, so an entry's
 * age runs from its insertion, however often it is used. Insertions clear away a few expired
 * entries, and ScanStaleEntries clears the rest in batches.
 */
#include "file/inode/lookup_cache.h"

#include <algorithm>

#include "base/trace.h"

namespace vorn::fs {
namespace {

// Each insertion frees this many expired entries, so a burst does not wait for the monitor.
constexpr size_t kFreedPerInsert = 2;

// The monitor lets go of the lock after this many.
constexpr size_t kFreedPerBatch = 256;

// Takes the first component off `path`, with the slashes that follow it.
std::string_view TakeComponent(std::string_view& path) {
  const std::string_view name = path.substr(0, path.find('/'));
  // "a//b" gives "a" and leaves "b". After the last component the search gives npos, which min
  // cuts to the size, so the path becomes empty.
  path.remove_prefix(std::min(path.find_first_not_of('/', name.size()), path.size()));
  return name;
}

}  // namespace

LookupCache::LookupCache(bool disabled)
    : disabled_(disabled), entries_({.lifetime = kLifetimeMs, .now = Clock::NowMs}) {}

void LookupCache::Insert(const Fid& parent, std::string_view name, const Entry& entry) {
  if (disabled_) return;
  MutexLock lock(mutex_);
  DropExpired(kFreedPerInsert);
  entries_.Put(Key(parent, name), entry);
}

std::optional<LookupCache::Progress> LookupCache::LookupPath(const Fid& start,
                                                             std::string_view path,
                                                             std::optional<uint32_t> uid) {
  Progress progress = {start, path};
  MutexLock lock(mutex_);
  while (!progress.leftover.empty()) {
    // Works on a copy, so a component that cannot be resolved stays in `leftover`.
    std::string_view rest = progress.leftover;
    const Entry* const entry = FindFor({progress.fid, TakeComponent(rest)}, uid);
    if (entry == nullptr || entry->link_type == LinkType::kSymlink) break;
    if (entry->link_type == LinkType::kVolumeLink) {
      if (!entry->follow_vol_link) break;
      // The 33rd link voids the whole walk, even the part resolved so far.
      if (++progress.vol_links_crossed > kMaxVolumeLinks) return std::nullopt;
    }
    progress.fid = entry->child;
    progress.leftover = rest;
  }

  // An unchanged length means that no component was resolved; an empty path ends here too.
  if (progress.leftover.size() == path.size()) return std::nullopt;
  return progress;
}

void LookupCache::Remove(const Fid& parent, std::string_view name) {
  if (disabled_) return;
  VORN_DEBUG(FCDirentCache, "RemoveDirentCache: fid %llu.%llu.%llu cname %s", parent, name);
  MutexLock lock(mutex_);
  entries_.Take(KeyView(parent, name));
}

void LookupCache::RemovePath(const Fid& start, std::string_view path) {
  Fid directory = start;
  MutexLock lock(mutex_);
  while (!path.empty()) {
    const std::string_view name = TakeComponent(path);
    // A leading slash yields an empty name, and taking it has already stripped the slashes.
    if (name.empty()) continue;
    const std::optional<Entry> entry = entries_.Take(KeyView(directory, name));
    // The child of a removed entry leads to the next one, so a gap ends the walk. For "a/b/c"
    // without "b", "a" goes and "c" stays.
    if (!entry) return;
    directory = entry->child;
  }
}

void LookupCache::ScanStaleEntries() {
  for (bool more = true; more;) {
    MutexLock lock(mutex_);
    more = DropExpired(kFreedPerBatch);
  }
}

size_t LookupCache::size() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

const LookupCache::Entry* LookupCache::FindFor(const KeyView& key, std::optional<uint32_t> uid) {
  const Entry* const entry = entries_.Peek(key);
  // An entry for user 5 serves user 5 and a caller that names no user; a request by user 7 removes
  // it.
  if (entry == nullptr || !uid || !entry->uid || entry->uid == uid) return entry;
  entries_.Take(key);
  return nullptr;
}

bool LookupCache::DropExpired(size_t limit) {
  for (size_t freed = 0; freed < limit; ++freed) {
    const auto expired = entries_.TakeExpired();
    // Entries come oldest first, so the first one that has not expired ends the search.
    if (!expired) return false;
    const auto& [parent, name] = expired->first;
    VORN_DEBUG(FCDirentCache, "RemoveStaleEnt: pfid %llu.%llu.%llu cfid %llu.%llu.%llu name %s",
               parent, expired->second.child, name);
  }
  return true;
}

}  // namespace vorn::fs
