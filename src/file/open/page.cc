/*
 * Takes page buffers from the shared region or the page pool, and returns each to the right one by
 * its address, as a buffer does not record its origin.
 */
#include "file/open/page.h"

#include "base/page_pool.h"
#include "base/shmem.h"

namespace vorn::fs {

void PageBufferReturner::operator()(uint8_t* bytes) const {
  if (shmem.Contains(bytes)) {
    shmem.GivePage(bytes);
  } else {
    FreeOnePage(bytes);
  }
}

PageBuffer NewPageBuffer(bool prefer_shared) {
  uint8_t* bytes = prefer_shared ? shmem.TakePage() : nullptr;
  return PageBuffer(bytes != nullptr ? bytes : AllocOnePage());
}

}  // namespace vorn::fs
