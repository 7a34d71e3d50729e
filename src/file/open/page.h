#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "base/status.h"

namespace vorn::fs {

// 8 KiB from the shared region or from the page pool.
struct PageBufferReturner {
  void operator()(uint8_t* bytes) const;
};
using PageBuffer = std::unique_ptr<uint8_t[], PageBufferReturner>;

// With `prefer_shared`, from the shared region if that has a page left.
PageBuffer NewPageBuffer(bool prefer_shared);

// 8 KiB of a file. While it is being filled it belongs to the filler; after that its contents do
// not change for as long as anybody holds it.
struct Page {
  enum class State { kFilled, kInvalid, kFilling };

  PageBuffer buffer;
  uint64_t number = 0;
  uint32_t valid_length = 0;  // Short at the end of the file, and 0 beyond it.
  Status fill_error;
  uint64_t fill_version = 0;  // The inode's data version when the fill began.

  // The rest is the cache's, and guarded by its lock.
  State state = State::kInvalid;
  int64_t fill_time_sec = 0;
  int holders = 0;
  std::list<Page>* list = nullptr;
  std::list<Page>::iterator place;
};

}  // namespace vorn::fs
