#include "table/put/row_pages.h"

#include <algorithm>
#include <cstring>

#include "base/check.h"
#include "base/page_pool.h"
#include "base/page_set.h"
#include "base/xor_crc32.h"

namespace vorn::fs {

void RowPages::Reserve(uint64_t bytes) {
  const uint64_t wanted = size_ + bytes;
  if (wanted <= capacity_) return;
  if (capacity_ == 0 && wanted < kPageSize) {
    small_ = std::make_unique_for_overwrite<uint8_t[]>(wanted);
    iovs_.push_back({small_.get(), wanted});
    capacity_ = wanted;
    return;
  }
  Grow(PagesFor(wanted - capacity_));
}

void RowPages::Grow(size_t pages) {
  const size_t first = iovs_.size();
  iovs_.resize(first + pages);
  AllocRegIov(std::span<iovec>(iovs_).subspan(first));
  capacity_ += pages * kPageSize;
}

void RowPages::AddBytes(std::string_view bytes) {
  if (bytes.empty()) return;
  // Beyond what was reserved the guess was short: whole pages from here on.
  if (size_ + bytes.size() > capacity_) Grow(PagesFor(size_ + bytes.size() - capacity_));
  size_ += bytes.size();
  while (!bytes.empty()) {
    if (offset_ == iovs_[current_].iov_len) {
      ++current_;
      offset_ = 0;
    }
    const size_t piece = std::min(bytes.size(), iovs_[current_].iov_len - offset_);
    std::memcpy(BytesOf(iovs_[current_]) + offset_, bytes.data(), piece);
    offset_ += piece;
    bytes.remove_prefix(piece);
  }
}

uint32_t RowPages::Checksum(uint64_t from, uint64_t to) const {
  VORN_DCHECK(from <= to && to <= size_);
  // The pieces before the write position's are full, so the piece where `from` lies is found by
  // stepping back from there: a row just written lies in the last piece or the few before it.
  size_t first = current_;
  uint64_t start = size_ - offset_;  // Where the write position's piece begins.
  while (start > from) start -= iovs_[--first].iov_len;
  return XorCrc32::Compute(std::span(iovs_).subspan(first), from - start, to - from);
}

void RowPages::Trim() {
  if (iovs_.empty()) return;
  size_t keep = current_ + 1;
  if (size_ == 0) keep = 0;
  Release(keep);
  if (keep > 0) iovs_.back().iov_len = offset_;
  capacity_ = size_;
}

std::vector<iovec> RowPages::SliceIovs(uint64_t from, uint64_t to) const {
  VORN_DCHECK(from <= to && to <= size_);
  return vorn::fs::SliceIovs(iovs_, from, to - from);
}

void RowPages::Release(size_t first) {
  if (first < iovs_.size()) {
    size_t pages = first;
    if (small_ != nullptr && first == 0) {
      small_.reset();
      pages = 1;
    }
    const std::span<iovec> freed = std::span<iovec>(iovs_).subspan(pages);
    ResetRegIov(freed);
    FreeRegIov(freed);
  }
  iovs_.resize(std::min(first, iovs_.size()));
}

void RowPages::Clear() {
  Release(0);
  capacity_ = size_ = 0;
  current_ = offset_ = 0;
}

}  // namespace vorn::fs
