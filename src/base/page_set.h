#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <span>
#include <vector>

#include "base/page_list.h"

namespace vorn::fs {

constexpr size_t PagesFor(size_t bytes) { return (bytes + kPageSize - 1) / kPageSize; }

// Owns some pages, all from one pool, and gives them back. The holder may change the vectors'
// lengths but not their bases.
class PageSet {
 public:
  PageSet() = default;
  PageSet(PageSet&& other) noexcept = default;
  PageSet& operator=(PageSet&& other) noexcept;
  ~PageSet() { Clear(); }

  static PageSet Private(size_t count);

  // From the shared region if that can give all of them, else private.
  static PageSet PreferShared(size_t count);

  bool shared() const { return shared_; }
  size_t size() const { return iovs_.size(); }
  std::span<iovec> iovs() { return iovs_; }
  std::span<const iovec> iovs() const { return iovs_; }

  // Gives back all but the first `count` pages.
  void Truncate(size_t count);
  void Clear() { Truncate(0); }

  // Forgets the pages for good, because a server may still read or write them.
  void Abandon() { iovs_.clear(); }

 private:
  std::vector<iovec> iovs_;
  bool shared_ = false;
};

}  // namespace vorn::fs
