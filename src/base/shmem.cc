/*
 * Manages the client's pages in a region that is attached once. Attach puts them on a free list,
 * from which callers take single pages or whole batches. Read-ahead also draws on a quota, and one
 * mutex guards all of it.
 */
#include "base/shmem.h"

#include <type_traits>
#include <utility>

#include "base/iovec.h"

namespace vorn::fs {

static_assert(std::is_trivially_destructible_v<Shmem>, "threads use it while the process exits");
constinit Shmem shmem;

Status Shmem::Init(int /*shmemSize*/, int /*raSize*/, int /*largePagePoolSize*/) {
  return Status::Ok();
}

Status Shmem::Attach(const ShmemRegion& region) {
  if (region.base == nullptr || region.clientPages < 0 || region.readAheadPages < 0 ||
      region.clientPages * kPageSize > region.size) {
    return Status(EINVAL);
  }

  const std::lock_guard lock(mutex_);
  if (region_.base != nullptr) return Status(EEXIST);
  region_ = region;
  readAheadQuota_ += region.readAheadPages;
  // Pushed from last to first, so that the first Pop gives the page at the base: three pages go in
  // as 2, 1, 0.
  for (int page = region.clientPages - 1; page >= 0; --page) {
    free_.Push(region.base + page * kPageSize);
  }
  return Status::Ok();
}

ShmemRegion Shmem::region() const {
  const std::lock_guard lock(mutex_);
  return region_;
}

bool Shmem::Contains(const void* address) const {
  const ShmemRegion shared = region();
  // An address below the base wraps to a huge number, so one comparison checks both ends. Without
  // a region the size is 0 and nothing matches.
  return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(shared.base) <
         shared.size;
}

uint32_t Shmem::PageIndex(const void* page) const {
  return (static_cast<const uint8_t*>(page) - region().base) / kPageSize;
}

bool Shmem::TakePages(std::span<iovec> iovs) {
  const std::lock_guard lock(mutex_);
  if (free_.size() < iovs.size()) return false;
  for (iovec& iov : iovs) iov = {free_.Pop(), kPageSize};
  return true;
}

void Shmem::GivePages(std::span<iovec> iovs) {
  const std::lock_guard lock(mutex_);
  for (iovec& iov : iovs) {
    if (iov.iov_base != nullptr) free_.Push(BytesOf(iov));
    iov.iov_base = nullptr;
  }
}

uint8_t* Shmem::TakePage(Use use) {
  const std::lock_guard lock(mutex_);
  if (use == Use::kReadAhead) {
    if (readAheadQuota_ <= 0 || free_.size() == 0) return nullptr;
    // Spent only once a free page is certain, so the quota never shrinks for a null result.
    --readAheadQuota_;
  }
  return free_.Pop();
}

// `use` must match the one given to TakePage, or the quota drifts from the pages really held.
void Shmem::GivePage(uint8_t* page, Use use) {
  const std::lock_guard lock(mutex_);
  free_.Push(page);
  if (use == Use::kReadAhead) ++readAheadQuota_;
}

size_t Shmem::freePages() const {
  const std::lock_guard lock(mutex_);
  return free_.size();
}

int Shmem::freeReadAheadPages() const {
  const std::lock_guard lock(mutex_);
  return readAheadQuota_;
}

}  // namespace vorn::fs
