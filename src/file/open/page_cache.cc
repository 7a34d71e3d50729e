/*
 * Hands out held pages to be filled and publishes them once they are. Acquire and AllocatePages
 * mark pages as filling and enter them in by_number_; the caller fills them without the lock, and
 * FinishFill then wakes the readers that wait for them. A page is in exactly one of three lists
 * and moves by splicing, which keeps pointers to it good. An invalid page is out of by_number_ at
 * once, though its holders may still read it.
 */
#include "file/open/page_cache.h"

#include <algorithm>

#include "base/check.h"
#include "base/clock.h"
#include "base/page_list.h"
#include "base/trace.h"
#include "file/inode/inode.h"

namespace vorn::fs {
namespace {

using State = Page::State;

// Counts the pages touched, not just the size: 1000 bytes from offset 8000 give (8000 + 1000 +
// 8191) / 8192 = 2. A size of 0 counts as one byte.
size_t PagesSpanned(uint64_t offset, uint32_t size) {
  return (offset % kPageSize + std::max(size, 1u) + kPageSize - 1) / kPageSize;
}

}  // namespace

// A server fills shared pages only with uncompressed data.
PageCache::PageCache(const Inode& inode, size_t capacity)
    : inode_(inode), prefer_shared_(!inode.layout().compressed), capacity_(capacity) {}

PageCache::Acquired PageCache::Acquire(uint64_t offset, uint32_t size, WhenFull when_full) {
  const uint64_t number = offset / kPageSize;
  MutexLock lock(mutex_);
  // Without this limit a request for more pages than the cache may have would wait for ever.
  const size_t count = std::min(PagesSpanned(offset, size), capacity_);
  while (true) {
    // Looked up again after each wait, since another reader may have filled the page meanwhile.
    if (Page* page = HoldServable(lock, number)) return {page};
    if (when_full == WhenFull::kGrow || FreePages() >= count) break;
    freed_.Wait(lock);
  }

  std::vector<Page*> pages = Allocate(number, count);
  return {pages.front(), std::move(pages)};
}

std::vector<Page*> PageCache::AllocatePages(uint64_t offset, uint32_t size) {
  const size_t wanted = PagesSpanned(offset, size);
  MutexLock lock(mutex_);
  if (FreePages() > 0) return Allocate(offset / kPageSize, std::min(wanted, FreePages()));

  VORN_DEBUG(ReadAhead,
             "PageCache Alloc Failed for %u.%u.%u, totalPages %d, availPages %d,  num pages %d",
             inode_.fid(), capacity_, FreePages(), wanted);
  return {};
}

void PageCache::FinishFill(std::span<Page* const> pages, const Page* kept) {
  const int64_t now = Clock::NowSeconds();
  MutexLock lock(mutex_);
  for (Page* page : pages) {
    page->fill_time_sec = now;
    // A page that was invalidated during its fill stays invalid, because its bytes may be older
    // than the change.
    if (page->state == State::kFilling) page->state = State::kFilled;
    if (page != kept) Drop(*page, End::kNewest);
  }
  filled_.NotifyAll();
  freed_.NotifyAll();
}

void PageCache::Release(std::span<Page* const> pages) {
  MutexLock lock(mutex_);
  for (Page* page : pages) {
    if (page != nullptr) Drop(*page, End::kOldest);
  }
  freed_.NotifyAll();
}

void PageCache::invalidateRange(uint64_t first, uint64_t last) {
  MutexLock lock(mutex_);
  for (uint64_t number = first / kPageSize; number <= last / kPageSize; ++number) {
    if (Page* page = Find(number)) Invalidate(*page);
  }
}

void PageCache::Close() {
  MutexLock lock(mutex_);
  // With no capacity, Drop erases each held page at its last release. The index is cleared before
  // the lists because it points into them.
  capacity_ = 0;
  by_number_.clear();
  used_.clear();
  ahead_.clear();
}

Page* PageCache::Find(uint64_t number) const {
  const auto found = by_number_.find(number);
  return found != by_number_.end() ? found->second : nullptr;
}

// A page that is replaced during the wait may still be in its filler's hands, so the wait is for
// the number and not for the page.
Page* PageCache::HoldServable(MutexLock& lock, uint64_t number) {
  Page* page = Find(number);
  while (page != nullptr && page->state == State::kFilling) {
    filled_.Wait(lock);
    page = Find(number);
  }
  if (page == nullptr) return nullptr;

  // Held before the check so that Drop can put a stale page at the front of used_, to be recycled
  // next.
  Hold(*page);
  if (IsServable(*page)) return page;
  Invalidate(*page);
  Drop(*page, End::kOldest);
  return nullptr;
}

bool PageCache::IsServable(const Page& page) const {
  // A page filled in second 100 is served up to and including second 103.
  if (Clock::NowSeconds() > page.fill_time_sec + kLifetimeSec) return false;
  const DataVersion data = inode_.data_version();
  const uint64_t last_byte = page.number * kPageSize + (kPageSize - 1);
  // A page that ends before the lowest change survives a new version. Page 2 ends at byte 24575,
  // so a change from 24576 on leaves it servable.
  return last_byte < data.lowest_changed_offset || page.fill_version == data.version;
}

std::vector<Page*> PageCache::Allocate(uint64_t first_page, size_t count) {
  std::vector<Page*> pages;
  pages.reserve(count);
  for (uint64_t number = first_page; pages.size() < count; ++number) {
    if (Page* replaced = Find(number)) Invalidate(*replaced);

    Page& page = Recycle();
    // Must come before the new number is set, or the old number would still lead to this page.
    Invalidate(page);
    page.number = number;
    page.state = State::kFilling;
    by_number_[number] = &page;
    pages.push_back(&page);
  }
  VORN_DEBUG(ReadAhead,
             "Page Cache allocated for %u.%u.%u, total pages %d, avail pages %d, num pages %d",
             inode_.fid(), capacity_, FreePages(), count);
  return pages;
}

// Returns it held.
Page& PageCache::Recycle() {
  // Pages read ahead are recycled only at capacity: with 160 allowed, 100 held and 40 ahead, a
  // fresh page is made. If both idle lists are empty one is made even beyond capacity, which kGrow
  // relies on.
  if (used_.empty() && (ahead_.empty() || ahead_.size() + held_.size() < capacity_)) {
    Page& fresh = used_.emplace_front();
    fresh.buffer = NewPageBuffer(prefer_shared_);
    fresh.list = &used_;
    fresh.place = used_.begin();
  }
  Page& page = used_.empty() ? ahead_.front() : used_.front();
  Hold(page);
  return page;
}

void PageCache::Hold(Page& page) {
  if (page.holders++ == 0) Move(page, held_, held_.end());
}

void PageCache::Drop(Page& page, End end) {
  VORN_DCHECK(page.holders > 0);
  if (--page.holders > 0) return;

  // The page is still in held_ and so is counted. Erasing it frees its buffer, and no pointer to
  // it may be used after that.
  if (held_.size() + used_.size() + ahead_.size() > capacity_) {
    Invalidate(page);
    held_.erase(page.place);
  } else if (end == End::kOldest) {
    Move(page, used_, used_.begin());
  } else {
    Move(page, ahead_, ahead_.end());
  }
}

void PageCache::Move(Page& page, Pages& to, Pages::iterator before) {
  to.splice(before, *page.list, page.place);
  page.list = &to;
}

void PageCache::Invalidate(Page& page) {
  // Only a page that was not yet invalid may erase its number. A replaced page keeps its old
  // number, which may by now belong to its successor.
  if (std::exchange(page.state, State::kInvalid) != State::kInvalid) by_number_.erase(page.number);
}

// More pages than the capacity can be held after kGrow or Close, and the plain difference would
// then wrap around.
size_t PageCache::FreePages() const { return capacity_ - std::min(capacity_, held_.size()); }

}  // namespace vorn::fs
