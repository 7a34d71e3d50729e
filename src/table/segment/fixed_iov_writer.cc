/*
 * Fills and grows a chunked append buffer. The inline CopyIn handles bytes that fit the open
 * chunk; the rest come here and are split over chunks, each opened only when the one before is
 * full. Chunks come from the heap or from a pool, and Free returns them the same way.
 */
#include "table/segment/fixed_iov_writer.h"

#include <algorithm>
#include <cstring>

#include "table/segment/chunk_pool.h"

namespace vorn::fs {

FixedIOVWriter::FixedIOVWriter(size_t chunkSize) : chunkSize_(chunkSize) {}

FixedIOVWriter::FixedIOVWriter(ChunkPool* pool) : chunkSize_(pool->chunkSize()), pool_(pool) {}

FixedIOVWriter::FixedIOVWriter(FixedIOVWriter&& other) noexcept
    : chunkSize_(other.chunkSize_),
      pool_(other.pool_),
      inline_(other.inline_),
      heap_(other.heap_),
      capacity_(other.capacity_),
      lastIndex_(other.lastIndex_) {
  // Leaves the source empty, so that its destructor does not free the chunks and list taken over
  // here.
  other.heap_ = nullptr;
  other.capacity_ = kInlineIovecs;
  other.lastIndex_ = -1;
}

void FixedIOVWriter::CopyInAcross(const void* bytes, size_t n) {
  const auto* from = static_cast<const uint8_t*>(bytes);
  while (n > 0) {
    if (lastIndex_ < 0 || array()[lastIndex_].iov_len == chunkSize_) OpenChunk();
    iovec& current = array()[lastIndex_];
    const size_t piece = std::min(n, chunkSize_ - current.iov_len);
    std::memcpy(static_cast<uint8_t*>(current.iov_base) + current.iov_len, from, piece);
    current.iov_len += piece;
    from += piece;
    n -= piece;
  }
}

void FixedIOVWriter::OpenChunk() {
  if (lastIndex_ + 1 == capacity_) {
    auto* grown = new iovec[2 * static_cast<size_t>(capacity_)];
    // array() must still give the old list here, so heap_ is replaced only after the copy; the
    // first growth goes from 32 inline entries to 64.
    std::copy_n(array(), capacity_, grown);
    delete[] heap_;
    heap_ = grown;
    capacity_ *= 2;
  }
  ++lastIndex_;
  array()[lastIndex_] = {pool_ != nullptr ? pool_->Take() : new uint8_t[chunkSize_], 0};
}

void FixedIOVWriter::Free() {
  if (pool_ != nullptr) {
    pool_->GiveBack(iovs());
  } else {
    for (int i = 0; i <= lastIndex_; ++i) delete[] static_cast<uint8_t*>(array()[i].iov_base);
  }
  delete[] heap_;
  heap_ = nullptr;
  capacity_ = kInlineIovecs;
  lastIndex_ = -1;
}

}  // namespace vorn::fs
