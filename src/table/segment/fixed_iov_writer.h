#pragma once

#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vorn::fs {

class ChunkPool;

// An append-only buffer of equal chunks, described by an iovec list that goes to a write as it
// stands. Every chunk but the last is full, and data never moves: growth replaces only the list,
// doubling it. Belongs to one thread at a time; frees its chunks when destroyed or `Free`d, or
// gives them back to the pool they came from, which must outlive it.
class FixedIOVWriter {
 public:
  static constexpr int kInlineIovecs = 32;

  explicit FixedIOVWriter(size_t chunkSize);
  // Chunks of the pool's size, taken from it.
  explicit FixedIOVWriter(ChunkPool* pool);
  FixedIOVWriter(FixedIOVWriter&& other) noexcept;
  FixedIOVWriter& operator=(FixedIOVWriter&&) = delete;
  FixedIOVWriter(const FixedIOVWriter&) = delete;
  ~FixedIOVWriter() { Free(); }

  void CopyIn(const void* bytes, size_t n) {
    // Most pieces fit into the open chunk: a key, a varint, a row's value.
    if (lastIndex_ >= 0) {
      iovec& current = array()[lastIndex_];
      if (chunkSize_ - current.iov_len >= n) {
        if (n > 0) std::memcpy(static_cast<char*>(current.iov_base) + current.iov_len, bytes, n);
        current.iov_len += n;
        return;
      }
    }
    CopyInAcross(bytes, n);
  }

  // Bytes appended so far.
  uint64_t CurrentOffset() const {
    return lastIndex_ < 0 ? 0 : lastIndex_ * chunkSize_ + array()[lastIndex_].iov_len;
  }

  // The chunks, valid until the next CopyIn or Free.
  std::span<const iovec> iovs() const { return {array(), static_cast<size_t>(lastIndex_ + 1)}; }

  size_t chunkSize() const { return chunkSize_; }
  int capacity() const { return capacity_; }

  // Frees every chunk and a grown list; the writer is empty again.
  void Free();

 private:
  iovec* array() { return heap_ != nullptr ? heap_ : inline_.data(); }
  const iovec* array() const { return heap_ != nullptr ? heap_ : inline_.data(); }
  void OpenChunk();
  // Fills the open chunk and as many new ones as the bytes need.
  void CopyInAcross(const void* bytes, size_t n);

  size_t chunkSize_;
  ChunkPool* pool_ = nullptr;
  std::array<iovec, kInlineIovecs> inline_{};
  iovec* heap_ = nullptr;  // the list once it outgrew inline_
  int capacity_ = kInlineIovecs;
  int lastIndex_ = -1;
};

}  // namespace vorn::fs
