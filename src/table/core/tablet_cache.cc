#include "table/core/tablet_cache.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>

#include "base/check.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "client/process_settings.h"

namespace vorn::fs {

namespace {

// A reader-writer lock for a structure that many threads read at once and few change. Readers
// take the share of their own thread, which no other thread's reads touch; a writer takes every
// share, each of which lets it in before readers that come after it, so hits that come without a
// pause cannot keep an insertion waiting.
class ReadMostlyLock {
 public:
  ReadMostlyLock() = default;
  ReadMostlyLock(const ReadMostlyLock&) = delete;
  ReadMostlyLock& operator=(const ReadMostlyLock&) = delete;

  void lock() {
    for (Share& share : shares_) share.Lock();
  }
  void unlock() {
    for (Share& share : shares_) share.Unlock();
  }
  void lock_shared() { Mine().LockShared(); }
  void unlock_shared() { Mine().Unlock(); }

 private:
  static constexpr size_t kShares = 16;

  class alignas(64) Share {
   public:
    Share() {
      pthread_rwlockattr_t attr;
      pthread_rwlockattr_init(&attr);
      pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
      pthread_rwlock_init(&lock_, &attr);
      pthread_rwlockattr_destroy(&attr);
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    void Lock() { pthread_rwlock_wrlock(&lock_); }
    void LockShared() { pthread_rwlock_rdlock(&lock_); }
    void Unlock() { pthread_rwlock_unlock(&lock_); }

   private:
    pthread_rwlock_t lock_;
  };

  // Threads take the shares in turn, as they first read.
  Share& Mine() {
    static std::atomic<size_t> next = 0;
    thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kShares;
    return shares_[mine];
  }

  std::array<Share, kShares> shares_;
};

// One cached entry of the process, found in its table's index by its start key, and its last use.
// Hits store the stamp under the shared lock; eviction reads every stamp under the lock alone.
struct Slot {
  Slot(TabletCache* o, const TabletEntry* e, uint64_t stamp) : owner(o), entry(e), used(stamp) {}
  TabletCache* owner;
  const TabletEntry* entry;
  std::atomic<uint64_t> used;
};

struct Cached {
  ReadMostlyLock lock;
  std::deque<Slot> slots;  // Every cached entry of the process, in no order.
  // The last stamp handed out. Every hit raises it, so it has a line of its own, away from what
  // hits only read.
  alignas(64) std::atomic<uint64_t> uses = 0;
};

Cached& Shared() {
  static Cached* const cached = new Cached;  // Never destroyed: caches may go at exit.
  return *cached;
}

uint64_t NextUse() { return Shared().uses.fetch_add(1, std::memory_order_relaxed) + 1; }

using ReadLock = std::shared_lock<ReadMostlyLock>;
using WriteLock = std::unique_lock<ReadMostlyLock>;

std::string Printable(std::string_view key) { return DumpPrintableString(key); }

}  // namespace

TabletCache::TabletCache(std::string_view table_name) : table_name_(table_name) {}

TabletCache::~TabletCache() { Clear(); }

void TabletCache::set_table_name(std::string_view name) {
  WriteLock lock(Shared().lock);
  table_name_ = name;
}

namespace {

// The first eight bytes of a key, zeros after its end, as a number: a smaller prefix is a smaller
// key, and keys with the same prefix are compared whole.
uint64_t PrefixOf(std::string_view key) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, key.data(), std::min(key.size(), sizeof bytes));
  uint64_t prefix = 0;
  for (const unsigned char byte : bytes) prefix = prefix << 8 | byte;
  return prefix;
}

}  // namespace

TabletCache::Index::iterator TabletCache::After(std::string_view key) {
  const uint64_t prefix = PrefixOf(key);
  return std::upper_bound(entries_.begin(), entries_.end(), key,
                          [prefix](std::string_view k, const Indexed& at) {
                            if (prefix != at.prefix) return prefix < at.prefix;
                            return KeyLess(k, at.entry->start);
                          });
}

TabletCache::Index::iterator TabletCache::Holding(std::string_view key) {
  const auto after = After(key);
  if (after == entries_.begin()) return entries_.end();
  const auto at = std::prev(after);
  return at->entry->Contains(key) ? at : entries_.end();
}

TabletCache::Index::iterator TabletCache::Starting(std::string_view start) {
  const auto after = After(start);
  if (after == entries_.begin()) return entries_.end();
  const auto at = std::prev(after);
  return at->entry->start == start ? at : entries_.end();
}

void TabletCache::Insert(Entry entry) {
  Cached& cached = Shared();
  const size_t slot = cached.slots.size();
  cached.slots.emplace_back(this, entry.get(), NextUse());
  const std::string& start = entry->start;
  const uint64_t prefix = PrefixOf(start);
  entries_.insert(After(start), Indexed{prefix, std::move(entry), slot});
}

void TabletCache::Remove(Index::iterator at, Removed* removed) {
  std::deque<Slot>& slots = Shared().slots;
  const size_t slot = at->slot;
  Slot& last = slots.back();
  if (slot != slots.size() - 1) {
    // The last slot takes the place of this one, and its entry learns where it went.
    const auto moved = last.owner->Starting(last.entry->start);
    VORN_DCHECK(moved != last.owner->entries_.end() && moved->entry.get() == last.entry);
    moved->slot = slot;
    slots[slot].owner = last.owner;
    slots[slot].entry = last.entry;
    slots[slot].used.store(last.used.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  slots.pop_back();
  removed->push_back(std::move(at->entry));
  entries_.erase(at);
}

TabletCache::Entry TabletCache::Find(std::string_view key) {
  Cached& cached = Shared();
  ReadLock lock(cached.lock);
  const auto at = Holding(key);
  if (at == entries_.end()) {
    VORN_DEBUG(Tabletcache, "TabletCache GetTablet MISS search table %s, key %s", table_name_,
               Printable(key));
    return nullptr;
  }
  cached.slots[at->slot].used.store(NextUse(), std::memory_order_relaxed);
  VORN_DEBUG(Tabletcache, "TabletCache HIT VALID search table %s, key %s TE[%s,%s]", table_name_,
             Printable(key), Printable(at->entry->start), Printable(at->entry->end));
  return at->entry;
}

TabletCache::Entry TabletCache::Share(TabletEntry entry) {
  // Its count of holders apart from it: every hit raises the count, and the bounds that the
  // searches of other threads read stay on lines of their own.
  return Entry(new TabletEntry(std::move(entry)));
}

void TabletCache::AddTabletEntry(Entry added, std::optional<uint64_t> asked_at) {
  // It would overlap nothing, and yet take the place of the entry that starts where it does.
  if (!added->HoldsAny()) return;
  const TabletEntry& entry = *added;

  Removed removed;
  Cached& cached = Shared();
  WriteLock lock(cached.lock);
  if (asked_at.has_value() && *asked_at != forgotten()) return;
  // The entries that overlap it are consecutive: from the one that holds the new start key, or
  // else the first that starts after it.
  auto first = Holding(entry.start);
  if (first == entries_.end()) first = After(entry.start);
  auto last = first;
  while (last != entries_.end() && last->entry->Overlaps(entry)) ++last;

  if (last - first == 1) {
    const Indexed& same = *first;
    if (same.entry->SameTablet(entry) && (same.entry->has_partitions || !entry.has_partitions)) {
      cached.slots[same.slot].used.store(NextUse(), std::memory_order_relaxed);
      return;
    }
  }
  // From the last, so that the earlier ones stay where they are.
  const auto from = first - entries_.begin();
  for (auto at = last - entries_.begin(); at != from;) Remove(entries_.begin() + --at, &removed);

  VORN_DEBUG(Tabletcache, "TabletCache AddTablet tablename=%s, TE[%s,%s]", table_name_,
             Printable(entry.start), Printable(entry.end));
  Insert(std::move(added));
  UpdateLRU(&removed);
}

void TabletCache::UpdateLRU(Removed* removed) {
  const std::deque<Slot>& slots = Shared().slots;
  const auto limit = static_cast<size_t>(Settings().tables.tablet_lru_limit);
  if (slots.size() < limit || slots.empty()) return;
  // The least recently used; the entry just added would stop all caching once the cache is full.
  const Slot* oldest = &slots.front();
  for (const Slot& slot : slots) {
    if (slot.used.load(std::memory_order_relaxed) < oldest->used.load(std::memory_order_relaxed))
      oldest = &slot;
  }
  VORN_DEBUG(Tabletcache,
             "TabletCache LRU threshold crossed items = %llu limit = %llu ..removing tablet "
             "%llu.%llu.%llu",
             slots.size(), limit, oldest->entry->fid);
  TabletCache& owner = *oldest->owner;
  owner.Remove(owner.Starting(oldest->entry->start), removed);
}

void TabletCache::Invalidate(const TabletEntry& entry) {
  Removed removed;
  WriteLock lock(Shared().lock);
  const auto at = Starting(entry.start);
  if (at != entries_.end() && at->entry->SameTablet(entry)) Remove(at, &removed);
}

void TabletCache::Forget(const Fid& gone) {
  Removed removed;
  WriteLock lock(Shared().lock);
  forgotten_.fetch_add(1, std::memory_order_release);
  for (size_t at = entries_.size(); at-- > 0;) {
    if (entries_[at].entry->fid == gone) Remove(entries_.begin() + long(at), &removed);
  }
}

void TabletCache::Clear() {
  Removed removed;
  WriteLock lock(Shared().lock);
  VORN_DEBUG(Tabletcache, "TabletCache clear %s has %lld map=%p", table_name_, entries_.size(),
             &entries_);
  for (const Indexed& at : entries_) {
    VORN_DEBUG(Tabletcache, "TabletCache removing name %s %llu.%llu.%llu %p\n", table_name_,
               at.entry->fid, at.entry.get());
  }
  while (!entries_.empty()) Remove(std::prev(entries_.end()), &removed);
}

size_t TabletCache::size() const {
  ReadLock lock(Shared().lock);
  return entries_.size();
}

size_t TabletCache::TotalEntries() {
  ReadLock lock(Shared().lock);
  return Shared().slots.size();
}

}  // namespace vorn::fs
