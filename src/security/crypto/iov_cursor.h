#pragma once

#include <sys/uio.h>

#include <array>
#include <span>

#include "base/status.h"
#include "vorn/export.h"

namespace vorn::fs {

// A position in a list of I/O vectors, which must outlive it.
class VORN_EXPORT IovCursor {
 public:
  explicit IovCursor(std::span<const iovec> vectors) : rest_(vectors) {}

  // The contiguous bytes at the position; empty only at the end of the list.
  std::span<char> Peek();

  // `size` is at most that of the last Peek().
  void Advance(size_t size) { offset_ += size; }

 private:
  std::span<const iovec> rest_;
  size_t offset_ = 0;  // within rest_.front()
};

// The sum of the lengths. EINVAL if a vector that is not empty has no address.
VORN_EXPORT Result<size_t> findTotalLengthIov(std::span<const iovec> vectors);

// Copies `size` bytes into the list and advances. EINVAL if the list runs out.
VORN_EXPORT Status writeToIov(IovCursor& cursor, const void* bytes, size_t size);

// Copies up to `size` bytes out of the list and advances. Returns how many there were.
VORN_EXPORT size_t readFromIov(IovCursor& cursor, void* bytes, size_t size);

// A flat buffer as a list.
inline std::array<iovec, 1> OneVector(std::span<const char> bytes) {
  return {{{const_cast<char*>(bytes.data()), bytes.size()}}};
}

}  // namespace vorn::fs
