#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fid.h"
#include "table/core/tablet_entry.h"

namespace vorn::fs {

// The tablets of one table that the client knows, by start key. All tables' caches together are
// bounded by one process-wide count: the insertion that reaches the limit
// (TableLimits::tablet_lru_limit) evicts the entry of any table that was used least recently.
//
// Thread-safe. One process-wide reader-writer lock guards every cache: a hit takes it shared and
// marks its entry's use with a stamp that eviction reads, so hits of many threads go on side by
// side; insertions, invalidations and evictions take it alone. It is held only for a search or a
// change, never across a request, and no other lock is taken under it. Entries are freed after it.
class TabletCache {
 public:
  using Entry = std::shared_ptr<const TabletEntry>;

  explicit TabletCache(std::string_view table_name);
  ~TabletCache();  // Drops the table's entries.

  TabletCache(const TabletCache&) = delete;
  TabletCache& operator=(const TabletCache&) = delete;

  // The tablet that holds `key`, which becomes the most recently used. Null if none is cached.
  Entry Find(std::string_view key);

  // An entry as the cache keeps it, for a caller that caches it and keeps it too: both then hold
  // the one copy.
  static Entry Share(TabletEntry entry);

  // Caches a tablet that a lookup found. Entries that overlap it go, unless one is the same tablet:
  // that one stays, and only the partition keys of a new entry that has them make it give way. A
  // range that holds no key is not cached. With `asked_at`, the value of forgotten() before the
  // lookup was asked: when a tablet has been forgotten since, the answer may name it and is not
  // cached.
  void AddTabletEntry(Entry entry, std::optional<uint64_t> asked_at = std::nullopt);
  void AddTabletEntry(TabletEntry entry, std::optional<uint64_t> asked_at = std::nullopt) {
    AddTabletEntry(Share(std::move(entry)), asked_at);
  }

  // Drops the entry of exactly this tablet: the same bounds and file id. Anything else stays.
  void Invalidate(const TabletEntry& entry);

  // After a server answered ESTALE for the file id: it names no tablet any more, so every entry of
  // it goes, whatever bounds it was learnt with before or after a split or a merge, and a lookup
  // asked before is not cached when it lands.
  void Forget(const Fid& gone);

  // How many times a file id of the table has been forgotten.
  uint64_t forgotten() const { return forgotten_.load(std::memory_order_acquire); }

  // Drops every entry of the table.
  void Clear();

  size_t size() const;

  // All caches of the process.
  static size_t TotalEntries();

  void set_table_name(std::string_view name);

  // In order of start key, each beside the first eight bytes of its start key as a number, which
  // settles most comparisons of a search in one step and without reading the key, and beside its
  // place among the process's entries.
  struct Indexed {
    uint64_t prefix;
    Entry entry;
    size_t slot;
  };
  using Index = std::vector<Indexed>;
  using Removed = std::vector<Entry>;  // Freed after the lock.

  // These need the process-wide lock: shared for the searches, alone for the others.
  Index::iterator After(std::string_view key);  // The first entry that starts above `key`.
  Index::iterator Holding(std::string_view key);
  Index::iterator Starting(std::string_view start);
  void Insert(Entry entry);
  void Remove(Index::iterator at, Removed* removed);
  static void UpdateLRU(Removed* removed);

  std::string table_name_;               // For log lines; guarded by the process-wide lock.
  Index entries_;                        // Guarded by the process-wide lock.
  std::atomic<uint64_t> forgotten_ = 0;  // Raised under the process-wide lock.
};

}  // namespace vorn::fs
