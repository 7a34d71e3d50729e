// The gateway's calls on the pages of the shared-memory region.

#include "api/gateway/large_page_pool.h"
#include "vorn/gateway.h"

namespace vorn::fs {

void GetSharedMemPages(int count, uint64_t* pages, int* got, GatewayDone cb, void* arg) {
  largePagePool().BulkAlloc(count, pages, got, cb, arg);
}

int FreeSharedMemPages(int count, uint64_t* pages) {
  return largePagePool().BulkFree(count, pages);
}

void GetSharedMemInfo(uint64_t* start, uint64_t* bytes) { largePagePool().GetInfo(start, bytes); }

}  // namespace vorn::fs
