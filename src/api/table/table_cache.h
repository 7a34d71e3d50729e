#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/condition.h"
#include "file/inode/inode_ref.h"

namespace vorn::db {

// One table of a connection's cache. Its fields are guarded by the connection's mutex.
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

  vorn::fs::InodeRef inode;  // Empty while a placeholder.
  ZedaZOTableInode* next = nullptr;
  ZedaZOTableInode* prev = nullptr;
  const std::string path;  // The entry's own full copy.
  uint64_t refs = 0;
  uint64_t expiry;  // Milliseconds of the clock.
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
  // gets a reference. Entries expire `thresholdMs` after their open.
  ZedaZOTableInode* getVornTableInode(std::string_view path, uint64_t thresholdMs);
  void populateVornTableInode(ZedaZOTableInode* entry, vorn::fs::InodeRef inode,
                              uint64_t thresholdMs);
  void releaseVornTableInode(ZedaZOTableInode* entry);
  void incRef(ZedaZOTableInode* entry);
  void expireInode(ZedaZOTableInode* entry);
  void expireTable(std::string_view path);
  void removePlaceholder(ZedaZOTableInode* entry);
  // Unlinks and frees what is to be closed: the unreferenced tables over the bound, released
  // longest ago first, and the expired ones that nobody holds. The caller closes them.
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

  bool Expired(const ZedaZOTableInode& entry) const;

  const uint64_t bound_;                                     // The pool's queue bound; 0: none.
  std::map<std::string_view, ZedaZOTableInode*> lookupMap_;  // Keyed by the entry's own path.
  List refed_;
  List unrefed_;
  List expired_;
};

// Milliseconds of the clock, from which the cache's expiry times count.
uint64_t CacheNowMs();

}  // namespace vorn::db
