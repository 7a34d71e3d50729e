#include "table/core/tablet_cache.h"

#include <vector>

#include "base/error_text.h"
#include "base/trace.h"
#include "client/process_settings.h"
#include "dispatch/mutex.h"

namespace vorn::fs {

struct TabletCache::Node {
  Entry entry;
  TabletCache* owner = nullptr;
  std::list<Node*>::iterator in_lru;
};

namespace {

// Every cached tablet of the process, the most recently used first.
struct Lru {
  Mutex mutex;
  std::list<TabletCache::Node*> list;  // Guarded by mutex.
};

Lru& Shared() {
  static Lru* const lru = new Lru;  // Never destroyed: caches may go at exit.
  return *lru;
}

std::string Printable(std::string_view key) { return DumpPrintableString(key); }

}  // namespace

TabletCache::TabletCache(std::string_view table_name) : table_name_(table_name) {}

TabletCache::~TabletCache() { Clear(); }

void TabletCache::set_table_name(std::string_view name) {
  MutexLock lock(Shared().mutex);
  table_name_ = name;
}

TabletCache::Map::iterator TabletCache::Holding(std::string_view key) {
  auto after = entries_.upper_bound(key);
  if (after == entries_.begin()) return entries_.end();
  const auto at = std::prev(after);
  return at->second->entry->Contains(key) ? at : entries_.end();
}

void TabletCache::Remove(Map::iterator at, std::list<std::shared_ptr<Node>>* removed) {
  Shared().list.erase(at->second->in_lru);
  removed->push_back(std::move(at->second));
  entries_.erase(at);
}

TabletCache::Entry TabletCache::Find(std::string_view key) {
  Lru& lru = Shared();
  MutexLock lock(lru.mutex);
  const auto at = Holding(key);
  if (at == entries_.end()) {
    VORN_DEBUG(Tabletcache, "TabletCache GetTablet MISS search table %s, key %s", table_name_,
               Printable(key));
    return nullptr;
  }
  Node& node = *at->second;
  lru.list.splice(lru.list.begin(), lru.list, node.in_lru);
  VORN_DEBUG(Tabletcache, "TabletCache HIT VALID search table %s, key %s TE[%s,%s]", table_name_,
             Printable(key), Printable(node.entry->start), Printable(node.entry->end));
  return node.entry;
}

void TabletCache::AddTabletEntry(TabletEntry added) {
  // It would overlap nothing, and yet take the place of the entry that starts where it does.
  if (!added.HoldsAny()) return;
  auto node = std::make_shared<Node>();
  node->entry = std::make_shared<const TabletEntry>(std::move(added));
  node->owner = this;
  const TabletEntry& entry = *node->entry;

  std::list<std::shared_ptr<Node>> removed;  // Freed after the lock.
  Lru& lru = Shared();
  MutexLock lock(lru.mutex);
  // The first entry that may overlap is the one that holds the new start key, or the one after.
  auto at = Holding(entry.start);
  if (at == entries_.end()) at = entries_.lower_bound(entry.start);
  std::vector<Map::iterator> overlapping;
  for (; at != entries_.end() && at->second->entry->Overlaps(entry); ++at)
    overlapping.push_back(at);

  if (overlapping.size() == 1) {
    Node& same = *overlapping[0]->second;
    if (same.entry->SameTablet(entry) && (same.entry->has_partitions || !entry.has_partitions)) {
      lru.list.splice(lru.list.begin(), lru.list, same.in_lru);
      return;
    }
  }
  for (const Map::iterator& old : overlapping) Remove(old, &removed);

  lru.list.push_front(node.get());
  node->in_lru = lru.list.begin();
  VORN_DEBUG(Tabletcache, "TabletCache AddTablet tablename=%s, TE[%s,%s]", table_name_,
             Printable(entry.start), Printable(entry.end));
  entries_.emplace(entry.start, std::move(node));
  lock.unlock();
  UpdateLRU();
}

void TabletCache::UpdateLRU() {
  Lru& lru = Shared();
  std::shared_ptr<Node> evicted;
  MutexLock lock(lru.mutex);
  const auto limit = static_cast<size_t>(Settings().tables.tablet_lru_limit);
  if (lru.list.size() < limit || lru.list.empty()) return;
  // The least recently used; the entry just added would stop all caching once the cache is full.
  Node* oldest = lru.list.back();
  VORN_DEBUG(Tabletcache,
             "TabletCache LRU threshold crossed items = %llu limit = %llu ..removing tablet "
             "%llu.%llu.%llu",
             lru.list.size(), limit, oldest->entry->fid);
  TabletCache& owner = *oldest->owner;
  const auto at = owner.entries_.find(oldest->entry->start);
  lru.list.pop_back();
  evicted = std::move(at->second);
  owner.entries_.erase(at);
}

void TabletCache::Invalidate(const TabletEntry& entry) {
  std::list<std::shared_ptr<Node>> removed;
  MutexLock lock(Shared().mutex);
  const auto at = entries_.find(entry.start);
  if (at != entries_.end() && at->second->entry->SameTablet(entry)) Remove(at, &removed);
}

void TabletCache::Clear() {
  std::list<std::shared_ptr<Node>> removed;
  MutexLock lock(Shared().mutex);
  VORN_DEBUG(Tabletcache, "TabletCache clear %s has %lld map=%p", table_name_, entries_.size(),
             &entries_);
  while (!entries_.empty()) {
    VORN_DEBUG(Tabletcache, "TabletCache removing name %s %llu.%llu.%llu %p\n", table_name_,
               entries_.begin()->second->entry->fid, entries_.begin()->second.get());
    Remove(entries_.begin(), &removed);
  }
}

size_t TabletCache::size() const {
  MutexLock lock(Shared().mutex);
  return entries_.size();
}

size_t TabletCache::TotalEntries() {
  MutexLock lock(Shared().mutex);
  return Shared().list.size();
}

}  // namespace vorn::fs
