/*
 * Keeps opened tables by path, so that operations share one inode until it expires. An entry
 * starts as a placeholder in the map, on no list, and joins refed_ when its open completes. It
 * then moves between refed_ and unrefed_ as its count leaves or reaches zero, and ends on expired_
 * or is closed as overflow. Tables to be closed are returned to the caller with their inodes.
 * Nothing here takes a lock, so callers must keep the calls from overlapping.
 */
#include "api/table/table_cache.h"

#include <algorithm>

#include "base/clock.h"
#include "base/trace.h"
#include "table/rows/table_admin.h"

namespace vorn::db {

uint64_t CacheNowMs() { return static_cast<uint64_t>(vorn::fs::Clock::NowMs()); }

// An entry has a single pair of links and so can be on one list only; it must be off its old list
// first.
void ZedaZOTableCache::List::PushFront(ZedaZOTableInode* entry) {
  entry->prev = nullptr;
  entry->next = head;
  if (head != nullptr) head->prev = entry;
  head = entry;
  if (tail == nullptr) tail = entry;
  ++count;
}

// The entry must be on this very list. Without a neighbour on one side, the list's own head or
// tail is changed instead, so the wrong list would lose its ends and its count.
void ZedaZOTableCache::List::Remove(ZedaZOTableInode* entry) {
  (entry->prev != nullptr ? entry->prev->next : head) = entry->next;
  (entry->next != nullptr ? entry->next->prev : tail) = entry->prev;
  entry->next = entry->prev = nullptr;
  --count;
}

// A negative queue size becomes 0, and a bound of 0 turns the overflow clean-up off.
ZedaZOTableCache::ZedaZOTableCache()
    : bound_(static_cast<uint64_t>(std::max(vorn::fs::getMaxThreadPoolQueueSize(), 0))) {}

ZedaZOTableCache::~ZedaZOTableCache() { shutdown(); }

bool ZedaZOTableCache::Expired(const ZedaZOTableInode& entry, uint64_t nowMs) {
  // The expiry millisecond itself still counts as valid: with an expiry of 5000, 5000 is in time
  // and 5001 is not.
  return nowMs > entry.expiry;
}

ZedaZOTableInode* ZedaZOTableCache::getVornTableInode(std::string_view path, uint64_t thresholdMs,
                                                      uint64_t nowMs) {
  VORN_DEBUG(LibTableApi, "getVornTableInode: %s", path);
  if (const auto found = lookupMap_.find(path); found != lookupMap_.end()) {
    ZedaZOTableInode* entry = found->second;
    // Expired entries have left the map, so one that is not open here is a placeholder. It is
    // returned without a reference being added.
    if (entry->state != ZedaZOTableInode::kOpen) return entry;
    if (!Expired(*entry, nowMs)) {
      incRef(entry);
      VORN_DEBUG(LibTableApi, "getVornTableInode: ref: %llu", entry->refs);
      return entry;
    }
    // The old entry moves to expired_ for its present holders, and a fresh placeholder takes over
    // the path.
    expireInode(entry);
  }
  auto* entry = new ZedaZOTableInode(path, nowMs + thresholdMs);
  lookupMap_.emplace(entry->path, entry);
  return entry;
}

void ZedaZOTableCache::populateVornTableInode(ZedaZOTableInode* entry, vorn::fs::InodeRef inode,
                                              uint64_t thresholdMs) {
  entry->inode = std::move(inode);
  entry->state = ZedaZOTableInode::kOpen;
  // The lifetime starts again when the open completes. With a threshold of 60000, a lookup at 1000
  // sets 61000, and an open completed at 4000 makes it 64000.
  entry->expiry = CacheNowMs() + thresholdMs;
  // The opener must hold a reference by now, because expireInode chooses the list to remove from
  // by the count.
  refed_.PushFront(entry);
  entry->opened.NotifyAll();
}

void ZedaZOTableCache::incRef(ZedaZOTableInode* entry) {
  // Placeholders and expired entries only have their count raised, as neither is on unrefed_.
  if (++entry->refs == 1 && entry->state == ZedaZOTableInode::kOpen) {
    VORN_DEBUG(LibTableApi, "getVornTableInode: Moving from unrefedList to refed List");
    unrefed_.Remove(entry);
    refed_.PushFront(entry);
  }
}

void ZedaZOTableCache::releaseVornTableInode(ZedaZOTableInode* entry, uint64_t nowMs) {
  if (entry == nullptr) return;
  --entry->refs;
  // An expired entry stays on its list even at zero; getOverflowInodes collects it.
  if (entry->state == ZedaZOTableInode::kExpired) return;
  VORN_DEBUG(LibTableApi, "releaseVornTableInode: unRef Inode %s, count %d", entry->path,
             entry->refs);
  if (entry->refs == 0) {
    VORN_DEBUG(LibTableApi, "Moving Inode %s to unrefList", entry->path);
    refed_.Remove(entry);
    // Entries join at the front, which leaves the one released longest ago at the tail, where the
    // clean-up begins.
    unrefed_.PushFront(entry);
  }
  // Comes after the move, since expireInode looks for an entry with a zero count on unrefed_.
  if (Expired(*entry, nowMs)) expireInode(entry);
}

void ZedaZOTableCache::expireInode(ZedaZOTableInode* entry) {
  if (entry->state != ZedaZOTableInode::kOpen) return;
  VORN_DEBUG(LibTableApi, "expireInode: expiring Inode for %s", entry->path);
  (entry->refs != 0 ? refed_ : unrefed_).Remove(entry);
  // The next lookup opens the table anew, while operations with a reference go on using this
  // entry.
  lookupMap_.erase(entry->path);
  entry->state = ZedaZOTableInode::kExpired;
  expired_.PushFront(entry);
}

void ZedaZOTableCache::expireTable(std::string_view path) {
  if (const auto found = lookupMap_.find(path); found != lookupMap_.end()) {
    expireInode(found->second);
  }
}

void ZedaZOTableCache::removePlaceholder(ZedaZOTableInode* entry) {
  // The path may already belong to a newer entry, so the pointer is compared too. The placeholder
  // itself is not deleted here.
  if (const auto found = lookupMap_.find(entry->path);
      found != lookupMap_.end() && found->second == entry) {
    lookupMap_.erase(found);
  }
}

bool ZedaZOTableCache::shouldCleanupUnrefedInodes() const {
  // Expired tables do not count towards the bound. With a bound of 10, 8 referenced and 4
  // unreferenced tables lead to 2 being closed, if no result holds them.
  return bound_ != 0 && refed_.count + unrefed_.count > bound_ && unrefed_.count != 0;
}

bool ZedaZOTableCache::shouldCleanupExcessInodes() const {
  return shouldCleanupUnrefedInodes() || expired_.count != 0;
}

std::vector<ClosingTable> ZedaZOTableCache::getOverflowInodes() {
  std::vector<ClosingTable> closing;
  // An unreferenced table that a result still holds stays open, and the next one along goes.
  for (ZedaZOTableInode* entry = unrefed_.tail; entry != nullptr && shouldCleanupUnrefedInodes();) {
    // Read before the entry is unlinked and deleted, which would lose the way on.
    ZedaZOTableInode* const prev = entry->prev;
    if (!entry->held()) {
      VORN_DEBUG(LibTableApi, "Removing Inode %s from Unrefed List", entry->path);
      unrefed_.Remove(entry);
      lookupMap_.erase(entry->path);
      closing.push_back({entry->path, std::move(entry->inode)});
      delete entry;
    }
    entry = prev;
  }
  // Expired tables go whatever the bound says, unless they are still held.
  for (ZedaZOTableInode* entry = expired_.head; entry != nullptr;) {
    ZedaZOTableInode* const next = entry->next;
    if (!entry->held()) {
      VORN_DEBUG(LibTableApi, "Removing Inode %s from Expired List", entry->path);
      expired_.Remove(entry);
      closing.push_back({entry->path, std::move(entry->inode)});
      delete entry;
    }
    entry = next;
  }
  return closing;
}

std::vector<ZedaZOTableInode*> ZedaZOTableCache::takeReferenced() {
  std::vector<ZedaZOTableInode*> taken;
  for (ZedaZOTableInode* entry = refed_.head; entry != nullptr; entry = entry->next) {
    // The count is already above zero, so it is raised directly and no entry changes lists during
    // the walk. The caller owes one release for each entry returned.
    ++entry->refs;
    taken.push_back(entry);
  }
  // An expired table that operations still hold may still have their rows in its buffers.
  for (ZedaZOTableInode* entry = expired_.head; entry != nullptr; entry = entry->next) {
    if (entry->refs == 0) continue;
    ++entry->refs;
    taken.push_back(entry);
  }
  return taken;
}

std::vector<ClosingTable> ZedaZOTableCache::shutdown() {
  if (refed_.count != 0) {
    VORN_WARN(LibTableApi,
              "The connection is being closed while there are pending mutations. There are %d "
              "tables still ref'ed",
              refed_.count);
  }
  std::vector<ClosingTable> closing;
  for (List* list : {&refed_, &unrefed_, &expired_}) {
    while (ZedaZOTableInode* entry = list->head) {
      list->Remove(entry);
      // An expired entry left the map earlier, and its path may now belong to a placeholder, which
      // erasing by path would drop.
      if (list != &expired_) lookupMap_.erase(entry->path);
      closing.push_back({entry->path, std::move(entry->inode)});
      delete entry;
    }
  }
  // Placeholders of opens in flight stay with their openers.
  return closing;
}

}  // namespace vorn::db
