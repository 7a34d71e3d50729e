#pragma once

// The process's pool of 8 KiB pages. Any thread. A page that comes back is kept for reuse while at
// most 8,192 are allocated, and freed otherwise. PageSet (page_set.h) gives pages back by itself.

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/page_list.h"
#include "vorn/export.h"

namespace vorn::fs {

// The bound of CanAllocCachedPages, which a host may change at any time.
VORN_EXPORT extern std::atomic<int64_t> maxCachedPages;

// Whether a cache may take `count` more pages.
bool CanAllocCachedPages(int count);

// Gives every vector a whole page, and the length `size`, which is at most kPageSize.
void AllocRegIov(std::span<iovec> iovs, size_t size = kPageSize);

// Sets the lengths back to kPageSize.
void ResetRegIov(std::span<iovec> iovs);

// Gives the pages back and nulls the bases. Null bases are skipped.
void FreeRegIov(std::span<iovec> iovs);

uint8_t* AllocOnePage();
void FreeOnePage(uint8_t* page);

struct PageReturner {
  void operator()(uint8_t* page) const { FreeOnePage(page); }
};
using PagePtr = std::unique_ptr<uint8_t[], PageReturner>;

inline PagePtr MakePage() { return PagePtr(AllocOnePage()); }

struct PagePoolCounts {
  int64_t allocated;  // In use or available.
  int64_t available;
};
PagePoolCounts GetPagePoolCounts();

}  // namespace vorn::fs
