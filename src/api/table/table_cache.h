#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/condition.h"
#include "file/inode/inode_ref.h"

namespace vorn::db {

// One table of a connection's cache. Its fields are guarded by the connection's mutex, but for the
// count of results that hold it.
class ZedaZOTableInode {
 public:
  enum State : uint32_t {
    kPlaceholder = 0,  // Nobody opening yet.
    kOpening = 1,      // A thread opens the table; others wait on `opened`.
    kOpen = 2,         // In the map, on the referenced or the unreferenced list.
    kFailed = 3,       // The last open failed and waiters remain: the next of them opens.
    kExpired = 4,      // Off the map, on the expired list until unreferenced and closed.
  };

  ZedaZOTableInode(std::string_view tablePath, uint64_t expiryMs)
      : path(tablePath), expiry(expiryMs) {}

  vorn::fs::Inode* get() const { return inode.get(); }

  // A result keeps its table open without the connection's mutex. It takes its hold while the
  // operation that made it still holds a reference, so the count only rises while the cache
  // cannot free the entry; the cache frees an entry only when both counts are 0.
  void holdForResult() { results.fetch_add(1, std::memory_order_relaxed); }
  // After this the caller must not touch the entry: the flusher may free it at once.
  void releaseForResult() { results.fetch_sub(1, std::memory_order_release); }
  // Under the connection's mutex.
  bool held() const { return refs != 0 || results.load(std::memory_order_acquire) != 0; }

  vorn::fs::InodeRef inode;  // Empty while a placeholder.
  ZedaZOTableInode* next = nullptr;
  ZedaZOTableInode* prev = nullptr;
  const std::string path;  // The entry's own full copy.
  uint64_t refs = 0;
  std::atomic<uint64_t> results = 0;  // Holds of live results.
  uint64_t expiry;                    // Milliseconds of the clock.
  State state = kPlaceholder;
  vorn::fs::Condition opened;
};

// A table to close, with the path it was opened by.
struct ClosingTable {
  std::string path;
  vorn::fs::InodeRef inode;
};

// The open tables of one connection, shared by all its handles: found by path, counted by
// reference, expired a fixed time after their open, and closed once unreferenced when the cache
// holds more than its bound or they have expired. The caller holds the connection's mutex for
// every member.
class ZedaZOTableCache {
 public:
  ZedaZOTableCache();
  ZedaZOTableCache(const ZedaZOTableCache&) = delete;
  ZedaZOTableCache& operator=(const ZedaZOTableCache&) = delete;
  ~ZedaZOTableCache();

  // The entry of `path`, made as a placeholder when there is none or it has expired; an open entry
  // gets a reference. Entries expire `thresholdMs` after their open. `nowMs` is CacheNowMs(), read
  // by the caller before it took the mutex, as for the release.
  ZedaZOTableInode* getVornTableInode(std::string_view path, uint64_t thresholdMs, uint64_t nowMs);
  void populateVornTableInode(ZedaZOTableInode* entry, vorn::fs::InodeRef inode,
                              uint64_t thresholdMs);
  void releaseVornTableInode(ZedaZOTableInode* entry, uint64_t nowMs);
  void incRef(ZedaZOTableInode* entry);
  void expireInode(ZedaZOTableInode* entry);
  void expireTable(std::string_view path);
  void removePlaceholder(ZedaZOTableInode* entry);
  // Unlinks and frees what is to be closed: the unreferenced tables over the bound, released
  // longest ago first, and the expired ones, each only when no result holds it either. The
  // caller closes them.
  std::vector<ClosingTable> getOverflowInodes();
  bool shouldCleanupUnrefedInodes() const;
  bool shouldCleanupExcessInodes() const;
  // The referenced entries, expired ones included, each with one more reference that the caller
  // releases.
  std::vector<ZedaZOTableInode*> takeReferenced();
  // Hands every entry's table to the caller for closing and frees the entries.
  std::vector<ClosingTable> shutdown();

 private:
  struct List {
    ZedaZOTableInode* head = nullptr;
    ZedaZOTableInode* tail = nullptr;
    uint64_t count = 0;

    void PushFront(ZedaZOTableInode* entry);
    void Remove(ZedaZOTableInode* entry);
  };

  static bool Expired(const ZedaZOTableInode& entry, uint64_t nowMs);

  const uint64_t bound_;                                     // The pool's queue bound; 0: none.
  std::map<std::string_view, ZedaZOTableInode*> lookupMap_;  // Keyed by the entry's own path.
  List refed_;
  List unrefed_;
  List expired_;
};

// Milliseconds of the clock, from which the cache's expiry times count.
uint64_t CacheNowMs();

}  // namespace vorn::db
