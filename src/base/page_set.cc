/*
 * Obtains pages from the shared region or the private pool and remembers which in one flag, so
 * that Truncate, and through it the destructor, returns them to the right place.
 */
#include "base/page_set.h"

#include <utility>

#include "base/page_pool.h"
#include "base/shmem.h"

namespace vorn::fs {

PageSet& PageSet::operator=(PageSet&& other) noexcept {
  // The swap leaves the old pages in `taken`, whose destructor returns them. Self-assignment keeps
  // the pages.
  PageSet taken(std::move(other));
  iovs_.swap(taken.iovs_);
  std::swap(shared_, taken.shared_);
  return *this;
}

PageSet PageSet::Private(size_t count) {
  PageSet pages;
  pages.iovs_.resize(count);
  AllocRegIov(pages.iovs_);
  return pages;
}

PageSet PageSet::PreferShared(size_t count) {
  PageSet pages;
  pages.iovs_.resize(count);
  pages.shared_ = count > 0 && shmem.TakePages(pages.iovs_);
  if (!pages.shared_) AllocRegIov(pages.iovs_);
  return pages;
}

void PageSet::Truncate(size_t count) {
  if (count >= iovs_.size()) return;
  const std::span<iovec> surplus = iovs().subspan(count);
  if (shared_) {
    shmem.GivePages(surplus);
  } else {
    FreeRegIov(surplus);
  }
  iovs_.resize(count);
}

}  // namespace vorn::fs
