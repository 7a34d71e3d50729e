#pragma once

#include <limits.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorn::fs {

// Collects the vectors of one system call: a window of a longer sequence of pieces.
class VectorList {
 public:
  // The window leaves out the first `skip` bytes and holds at most `limit`.
  explicit VectorList(size_t skip, size_t limit = SIZE_MAX) : skip_(skip), room_(limit) {}

  void Add(const void* data, size_t size) {
    const size_t skipped = std::min(size, skip_);
    skip_ -= skipped;
    size = std::min(size - skipped, room_);
    if (size == 0 || full()) {
      return;
    }
    char* start = const_cast<char*>(static_cast<const char*>(data)) + skipped;
    if (count_ != 0 && EndOf(vectors_[count_ - 1]) == start) {
      vectors_[count_ - 1].iov_len += size;
    } else {
      vectors_[count_++] = {start, size};
    }
    room_ -= size;
    bytes_ += size;
  }

  void Add(std::span<const iovec> pieces) {
    for (const iovec& piece : pieces) {
      Add(piece.iov_base, piece.iov_len);
    }
  }

  // Ends the window, and adds `extra` behind it if it was filled.
  void AddBehindWindow(const iovec& extra) {
    if (room_ == 0) {
      skip_ = 0;
      room_ = extra.iov_len;
      Add(extra.iov_base, extra.iov_len);
    }
  }

  bool full() const { return count_ == vectors_.size(); }
  size_t bytes() const { return bytes_; }
  std::span<iovec> vectors() { return {vectors_.data(), count_}; }

 private:
  static char* EndOf(const iovec& vector) {
    return static_cast<char*>(vector.iov_base) + vector.iov_len;
  }

  size_t skip_;
  size_t room_;
  size_t bytes_ = 0;
  size_t count_ = 0;
  std::array<iovec, IOV_MAX> vectors_;
};

}  // namespace vorn::fs
