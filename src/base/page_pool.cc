/*
 * Hands out pages from a free list first and from the heap when the list runs short. Returned
 * pages go back to the list or to the heap, depending on how many are allocated in total. The list
 * has a mutex; the two counters are atomic so that they can be read without it.
 */
#include "base/page_pool.h"

#include <sanitizer/asan_interface.h>

#include <mutex>
#include <utility>

#include "base/check.h"
#include "base/iovec.h"

namespace vorn::fs {
namespace {

constexpr int64_t kMaxPagesWhileRetaining = 8192;

constinit std::mutex availMtx_;
constinit PageList availM_;                     // Guarded by availMtx_.
constinit std::atomic<int64_t> availCount_{0};  // availM_'s size, readable without the lock.
constinit std::atomic<int64_t> allocCount_{0};

// Lets the address sanitizer see a page being used after it came back. The link stays readable.
constexpr size_t kLinkSize = sizeof(void*);

// Fills the first vectors from the free list and returns the rest.
std::span<iovec> TakeAvailable(std::span<iovec> iovs, size_t size) {
  // A stale count does no harm: a wrong zero costs a heap allocation, and a wrong non-zero is
  // settled under the lock.
  if (availCount_.load(std::memory_order_relaxed) == 0) return iovs;

  const std::lock_guard lock(availMtx_);
  const size_t taken = std::min(iovs.size(), availM_.size());
  for (iovec& iov : iovs.first(taken)) {
    iov = {availM_.Pop(), size};
    ASAN_UNPOISON_MEMORY_REGION(iov.iov_base, kPageSize);
  }
  availCount_.store(availM_.size(), std::memory_order_relaxed);
  return iovs.subspan(taken);
}

void Retain(IovSpan iovs) {
  const std::lock_guard lock(availMtx_);
  for (const iovec& iov : iovs) {
    if (iov.iov_base == nullptr) continue;
    availM_.Push(BytesOf(iov));
    // Poisoned only after Push has written the link into the first bytes, which Pop must still
    // read.
    ASAN_POISON_MEMORY_REGION(BytesOf(iov) + kLinkSize, kPageSize - kLinkSize);
  }
  availCount_.store(availM_.size(), std::memory_order_relaxed);
}

void Release(IovSpan iovs) {
  for (const iovec& iov : iovs) {
    if (iov.iov_base == nullptr) continue;
    delete[] BytesOf(iov);
    // Only pages that leave the pool lower this count. Retain leaves it alone, because available
    // pages count as allocated.
    --allocCount_;
  }
}

}  // namespace

constinit std::atomic<int64_t> maxCachedPages{1 << 20};

bool CanAllocCachedPages(int count) {
  if (count < 0) return false;
  const auto [allocated, available] = GetPagePoolCounts();
  // With 100 allocated, 10 available and 30 wanted, 20 new pages are needed, so 120 is held
  // against the bound. The answer reserves nothing.
  return available >= count || static_cast<uint64_t>(count - available + allocated) <=
                                   static_cast<uint64_t>(maxCachedPages.load());
}

void AllocRegIov(std::span<iovec> iovs, size_t size) {
  VORN_CHECK(size <= kPageSize);
  for (iovec& iov : TakeAvailable(iovs, size)) {
    iov = {new uint8_t[kPageSize], size};
    ++allocCount_;
  }
}

void ResetRegIov(std::span<iovec> iovs) {
  for (iovec& iov : iovs) iov.iov_len = kPageSize;
}

void FreeRegIov(std::span<iovec> iovs) {
  // Decided once per call, so a whole batch is either kept or freed.
  if (allocCount_ <= kMaxPagesWhileRetaining) {
    Retain(iovs);
  } else {
    Release(iovs);
  }
  // Null bases make a second call on the same vectors harmless.
  for (iovec& iov : iovs) iov.iov_base = nullptr;
}

uint8_t* AllocOnePage() {
  iovec page;
  AllocRegIov({&page, 1});
  return BytesOf(page);
}

void FreeOnePage(uint8_t* page) {
  iovec iov = {page, kPageSize};
  FreeRegIov({&iov, 1});
}

PagePoolCounts GetPagePoolCounts() { return {allocCount_, availCount_}; }

}  // namespace vorn::fs
