#pragma once

#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorn::fs {

// An append-only buffer of equal chunks, described by an iovec list that goes to a write as it
// stands. Every chunk but the last is full, and data never moves: growth replaces only the list,
// doubling it. Belongs to one thread at a time; frees its chunks when destroyed or `Free`d.
class FixedIOVWriter {
 public:
  static constexpr int kInlineIovecs = 32;

  explicit FixedIOVWriter(size_t chunkSize);
  FixedIOVWriter(FixedIOVWriter&& other) noexcept;
  FixedIOVWriter& operator=(FixedIOVWriter&&) = delete;
  FixedIOVWriter(const FixedIOVWriter&) = delete;
  ~FixedIOVWriter() { Free(); }

  void CopyIn(const void* bytes, size_t n);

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

  size_t chunkSize_;
  std::array<iovec, kInlineIovecs> inline_{};
  iovec* heap_ = nullptr;  // the list once it outgrew inline_
  int capacity_ = kInlineIovecs;
  int lastIndex_ = -1;
};

}  // namespace vorn::fs
