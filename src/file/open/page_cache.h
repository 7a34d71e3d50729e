#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <span>
#include <unordered_map>
#include <vector>

#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "file/open/page.h"

namespace vorn::fs {

class Inode;

// What a reader does when too few pages are free for its fill.
enum class WhenFull {
  kWait,

  // For one who holds pages already, and so might wait for itself. The cache shrinks back as pages
  // are released.
  kGrow,
};

// The pages of one open file. It does no I/O: it hands out pages to fill, and has others who want
// them wait for that. Pages that a reader has used are recycled first, and those filled ahead of it
// last. Memory is taken as pages are first used. Any thread or fiber.
class PageCache {
 public:
  // A page is served for this long after its fill, in whole seconds.
  static constexpr int64_t kLifetimeSec = 3;

  // `inode` must live as long as pages are acquired or allocated.
  PageCache(const Inode& inode, size_t capacity);

  // The caller holds `page`. Unless `to_fill` is empty that is its first entry, and the caller must
  // fill them all and call FinishFill.
  struct Acquired {
    Page* page = nullptr;
    std::vector<Page*> to_fill = {};
  };

  // The page of `offset` if it may be served, waiting for a fill under way. Else new pages for
  // `size` bytes from there, which replace whatever the cache has of that range.
  Acquired Acquire(uint64_t offset, uint32_t size, WhenFull when_full);

  // New pages for as much of the range as there are free ones. Never waits.
  std::vector<Page*> AllocatePages(uint64_t offset, uint32_t size);

  // Publishes the pages, and releases all but `kept`.
  void FinishFill(std::span<Page* const> pages, const Page* kept);

  // Null entries are skipped.
  void Release(std::span<Page* const> pages);
  void Release(Page* page) { Release({&page, 1}); }

  // No page of the bytes from `first` to `last` is served again. Its holders may go on reading it.
  void invalidateRange(uint64_t first, uint64_t last);

  // Frees the idle pages now, and the others as they are released.
  void Close();

 private:
  using Pages = std::list<Page>;
  enum class End { kOldest, kNewest };

  // These need mutex_.
  Page* Find(uint64_t number) const;
  Page* HoldServable(MutexLock& lock, uint64_t number);
  bool IsServable(const Page& page) const;
  std::vector<Page*> Allocate(uint64_t first_page, size_t count);
  Page& Recycle();
  void Hold(Page& page);
  void Drop(Page& page, End end);
  void Move(Page& page, Pages& to, Pages::iterator before);
  void Invalidate(Page& page);
  size_t FreePages() const;

  const Inode& inode_;
  const bool prefer_shared_;

  Mutex mutex_;
  Condition filled_;
  Condition freed_;
  size_t capacity_;  // Guarded by mutex_, as is the rest.
  Pages used_;       // Idle, and recycled from the front.
  Pages ahead_;      // Idle and not read yet; recycled last.
  Pages held_;
  std::unordered_map<uint64_t, Page*> by_number_;  // All that are not invalid.
};

}  // namespace vorn::fs
