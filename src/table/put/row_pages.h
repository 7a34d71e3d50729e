#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/iovec.h"
#include "rowfmt/byte_writer.h"

namespace vorn::fs {

// The payload of a request that carries rows: 8 KiB pages from the page pool, written once, front
// to back. The owner reserves what the rows say they take; a row that takes more makes it grow, so
// the stated size only has to be a good guess. A first reservation of less than a page takes just
// that from the heap rather than a whole page, so that many small requests in flight at once hold
// about what their rows take.
//
// One thread at a time. The pages go back when it is cleared or destroyed.
class RowPages {
 public:
  RowPages() = default;
  RowPages(const RowPages&) = delete;
  RowPages& operator=(const RowPages&) = delete;
  ~RowPages() { Clear(); }

  // Makes room for `bytes` more without further allocation.
  void Reserve(uint64_t bytes);

  // Appends at the write position, taking more pages when the room runs out.
  void AddBytes(std::string_view bytes);

  // A sink for an encoder, which appends here; it must not outlive this.
  ByteSink Sink() {
    return [this](std::string_view bytes) { AddBytes(bytes); };
  }

  // Bytes the pages hold, written or not.
  uint64_t capacity() const { return capacity_; }

  // Bytes written so far; the encoders' counter.
  const uint64_t& size() const { return size_; }

  // The checksum of bytes [from, to), taken as one string across the page borders.
  uint32_t Checksum(uint64_t from, uint64_t to) const;

  // Cuts the page of the write position to the bytes written and gives back the pages after it.
  void Trim();

  // Every page, whole, or after Trim just what was written.
  std::span<const iovec> iovs() const { return iovs_; }

  // Describes bytes [from, to), without copying.
  std::vector<iovec> SliceIovs(uint64_t from, uint64_t to) const;

  // Gives all pages back; the write position returns to 0.
  void Clear();

 private:
  void Grow(size_t pages);

  // Gives back every piece from `first` on: the small piece to the heap, pages to the pool.
  void Release(size_t first);

  std::vector<iovec> iovs_;
  std::unique_ptr<uint8_t[]> small_;  // The first piece, when it is not a page.
  uint64_t capacity_ = 0;
  uint64_t size_ = 0;
  size_t current_ = 0;  // The page of the write position.
  size_t offset_ = 0;   // In that page.
};

}  // namespace vorn::fs
