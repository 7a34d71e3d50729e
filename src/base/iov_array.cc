/*
 * Keeps buffers in the inline array until that is full, then in the vector, with `storage_` naming
 * the one in use. Slots beyond `count_` are spare.
 */
#include "base/iov_array.h"

#include <algorithm>
#include <utility>

#include "base/iovec.h"

namespace vorn::fs {

IovArray::~IovArray() {
  if (ownsBuffers_) Clear();
}

int IovArray::AddIov(void* base, size_t length) {
  if (iovs().size() == storage_.size()) {
    // The ninth buffer moves the first eight to the heap, making 16 slots; later steps add eight.
    // `storage_` must be set again after each resize, which may move the vector's elements.
    if (heap_.empty()) heap_.assign(inline_.begin(), inline_.end());
    heap_.resize(heap_.size() + kStep);
    storage_ = heap_;
  }
  storage_[count_] = {base, length};
  return ++count_;
}

// The buffers are char arrays, as the scanner that some of them go to frees them.
uint8_t* IovArray::AddIov(size_t size) {
  auto* buffer = new char[size];
  AddIov(buffer, size);
  return reinterpret_cast<uint8_t*>(buffer);
}

std::unique_ptr<char[]> IovArray::TakeIov(int index) {
  std::unique_ptr<char[]> buffer(static_cast<char*>(iovs()[index].iov_base));
  ResetIov(index);
  return buffer;
}

int IovArray::Clear() {
  for (const iovec& iov : iovs()) delete[] static_cast<char*>(iov.iov_base);
  return std::exchange(count_, 0);
}

void IovArray::Reset() { std::ranges::fill(iovs(), iovec{}); }

}  // namespace vorn::fs
