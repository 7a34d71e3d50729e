#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "table/core/tablet_entry.h"

namespace vorn::fs {

// The tablets of one table that the client knows, by start key. All tables' caches together are
// bounded by one process-wide list in order of use: the insertion that reaches the limit
// (TableLimits::tablet_lru_limit) evicts the entry used least recently.
//
// Thread-safe. One process-wide mutex guards every cache and the list; it is held only for a
// search or a change, never across a request, and no other lock is taken under it.
class TabletCache {
 public:
  using Entry = std::shared_ptr<const TabletEntry>;

  explicit TabletCache(std::string_view table_name);
  ~TabletCache();  // Drops the table's entries from the list.

  TabletCache(const TabletCache&) = delete;
  TabletCache& operator=(const TabletCache&) = delete;

  // The tablet that holds `key`, which becomes the most recently used. Null if none is cached.
  Entry Find(std::string_view key);

  // Caches a tablet that a lookup found. Entries that overlap it go, unless one is the same tablet:
  // that one stays, and only the partition keys of a new entry that has them make it give way. A
  // range that holds no key is not cached.
  void AddTabletEntry(TabletEntry entry);

  // Drops the entry of exactly this tablet: the same bounds and file id. Anything else stays.
  void Invalidate(const TabletEntry& entry);

  // Drops every entry of the table.
  void Clear();

  size_t size() const;

  // All caches of the process.
  static size_t TotalEntries();

  void set_table_name(std::string_view name);

  struct Node;  // A cached entry, in its table's map and on the process-wide list.

 private:
  // By start key; searched by a caller's key as it stands, without a copy.
  using Map = std::map<std::string, std::shared_ptr<Node>, std::less<>>;

  Map::iterator Holding(std::string_view key);                               // Needs the mutex.
  void Remove(Map::iterator at, std::list<std::shared_ptr<Node>>* removed);  // Needs the mutex.
  static void UpdateLRU();

  std::string table_name_;  // For log lines; guarded by the process-wide mutex.
  Map entries_;             // Guarded by the process-wide mutex.
};

}  // namespace vorn::fs
