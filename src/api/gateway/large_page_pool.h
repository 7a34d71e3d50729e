#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "base/shmem.h"
#include "vorn/gateway.h"

namespace vorn::fs {

// Pages of 128 KiB behind the client's own pages of the shared-memory region, which the gateway
// fills and hands to posted writes. The free list is a stack threaded through the free pages; a
// bit for each page records which are handed out, so that only those come back. Any thread.
class LargePagePool {
 public:
  static constexpr uint64_t kPageBytes = 128 * 1024;
  static constexpr int kMaxPages = 32768;  // Page offsets stay below 4 GiB.

  // Sizes the pool to `smallPages` / 16 pages of `region` after its client pages, as many as fit;
  // the first time with a region, builds the free list so that the region's last page is taken
  // first. A region without a base leaves the pool empty.
  void Init(int64_t smallPages, const ShmemRegion& region);

  // Takes up to `count` pages into `pages`, stores their number at `got` and calls `cb(arg, 0)`;
  // with no free page calls `cb(arg, ENOMEM)` and leaves `got` alone.
  void BulkAlloc(int count, uint64_t* pages, int* got, GatewayDone cb, void* arg);

  // Takes up to `count` pages and returns how many. The caller holds lock().
  int BulkAllocUnLocked(int count, uint64_t* pages);

  // Puts back the pages that are handed out, the last one passed ending first in line. Any other
  // address is skipped and logged, and the call then returns EINVAL.
  int BulkFree(int count, const uint64_t* pages);

  void GetInfo(uint64_t* start, uint64_t* bytes) const;

  // The address of the page that holds all of [begin, begin + length), if it is handed out.
  std::optional<uint64_t> HandedOutPage(const void* begin, size_t length) const;

  int freePages() const;
  std::mutex& lock() { return poolLock_; }

 private:
  // The index of a page that starts at `address`, or -1.
  int64_t IndexOf(uint64_t address) const;

  mutable std::mutex poolLock_;
  bool poolInit_ = false;
  int32_t totalPages_ = 0;
  int32_t freePages_ = 0;
  uint8_t* freeList_ = nullptr;
  std::atomic<uint8_t*> regionStart_ = nullptr;
  std::atomic<uint64_t> regionBytes_ = 0;
  std::vector<bool> handedOut_;  // One for each page the list was built with.
};

// The process's pool, which the gateway's shared-memory calls use. It starts the first time one of
// them finds a shared-memory region and additional shared memory configured.
LargePagePool& largePagePool();

}  // namespace vorn::fs
