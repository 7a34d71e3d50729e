#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace vorn::fs {

// Equal chunks cut from slabs of huge pages, which go back to a free list when their writer lets
// go of them and are taken from it before a slab is cut further. A load fills and drops a
// segment's worth of chunks every few milliseconds: fresh memory from the heap came in 4 KiB pages
// that the kernel cleared one fault at a time, which cost more than filling them. Holds no more
// than the most chunks taken at once, rounded up to a slab, and the slabs made ahead. Any thread.
class ChunkPool {
 public:
  static constexpr size_t kSlabSize = size_t{2} << 20;
  static constexpr size_t kSlabsAhead = 2;

  // chunkSize divides kSlabSize.
  explicit ChunkPool(size_t chunkSize);
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;
  // Every chunk must be back.
  ~ChunkPool();

  size_t chunkSize() const { return chunkSize_; }

  // A chunk of chunkSize() bytes, not cleared. Throws std::bad_alloc, as new does, when no memory
  // can be mapped.
  void* Take();
  // The chunks of these iovecs, every one from Take.
  void GiveBack(std::span<const iovec> chunks);
  // Unmaps every slab once all chunks are back; else nothing. Not while a slab is being prepared.
  void Release();

  // Slabs made ahead of need by another thread, so that Take seldom waits while the kernel clears
  // fresh pages: whether fewer than kSlabsAhead are ready and few chunks are free, and the making
  // of one with its pages touched.
  bool WantsSlab() const;
  void PrepareSlab();
  // Called without the pool's lock whenever Take begins a slab. Set before the first Take.
  void OnSlabBegun(std::function<void()> hook) { onSlabBegun_ = std::move(hook); }

  size_t slabs() const;

 private:
  void UnmapLocked();

  const size_t chunkSize_;
  mutable std::mutex mutex_;
  std::vector<void*> free_;  // Guarded by mutex_, as is all that follows.
  std::vector<std::span<char>> slabs_;
  std::vector<std::span<char>> ready_;  // made ahead, not cut yet
  std::span<char> uncut_;
  size_t taken_ = 0;
  std::function<void()> onSlabBegun_;
};

}  // namespace vorn::fs
