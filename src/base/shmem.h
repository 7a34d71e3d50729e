#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "base/page_list.h"
#include "base/status.h"
#include "vorn/export.h"

namespace vorn::fs {

// Memory that the process shares with the file server on its node.
struct ShmemRegion {
  int id = 0;  // What requests call the region.
  uint8_t* base = nullptr;
  size_t size = 0;         // In bytes.
  int clientPages = 0;     // The leading pages, for the client itself; large pages follow them.
  int readAheadPages = 0;  // How many of those read-ahead may hold at once.
};

// The pool of shared pages. The library creates no region, so the pool is empty until a host
// hands it one. Any thread.
class VORN_EXPORT Shmem {
 public:
  enum class Use { kPlain, kReadAhead };

  // Start-up announces the sizes that it was configured with. They only matter to whoever creates
  // the region, so this changes nothing.
  Status Init(int shmemSize, int raSize, int largePagePoolSize);

  // Adopts a region that stays mapped for the life of the process. EEXIST if there is one already,
  // EINVAL if its pages do not fit into it.
  Status Attach(const ShmemRegion& region);

  // All zero while there is none.
  ShmemRegion region() const;

  bool Contains(const void* address) const;

  // The number by which a request names a page of the region.
  uint32_t PageIndex(const void* page) const;

  // Gives every vector a page, or, if there are too few, none.
  bool TakePages(std::span<iovec> iovs);

  // Nulls the bases; null ones are skipped.
  void GivePages(std::span<iovec> iovs);

  // Null if there is no page, or if read-ahead has spent its quota.
  uint8_t* TakePage(Use use = Use::kPlain);
  void GivePage(uint8_t* page, Use use = Use::kPlain);

  size_t freePages() const;
  int freeReadAheadPages() const;

 private:
  mutable std::mutex mutex_;  // Guards the rest.
  ShmemRegion region_;
  PageList free_;
  int readAheadQuota_ = 0;
};

VORN_EXPORT extern Shmem shmem;

}  // namespace vorn::fs
