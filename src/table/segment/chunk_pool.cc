/*
 * Hands out equal chunks cut from 2 MiB slabs and takes them back for reuse. Take tries the free
 * list, then the slab being cut, then a slab that PrepareSlab made ahead, and maps a new one last.
 * One mutex guards this state, and slabs stay mapped until Release finds no chunk taken or the
 * pool is destroyed.
 */
#include "table/segment/chunk_pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace vorn::fs {
namespace {

// A slab on a huge-page boundary, so that the kernel can back it with one huge page.
std::span<char> MapSlab() {
  constexpr size_t kSize = ChunkPool::kSlabSize;
  void* mapped =
      mmap(nullptr, 2 * kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return {};
  auto* start = static_cast<char*>(mapped);
  // Twice the size always contains an aligned slab. A mapping 0.5 MiB past a boundary loses 1.5
  // MiB in front and 0.5 MiB behind; lead stays below kSize, so the tail is never empty.
  const size_t lead = (kSize - reinterpret_cast<uintptr_t>(start) % kSize) % kSize;
  if (lead > 0) munmap(start, lead);
  munmap(start + lead + kSize, kSize - lead);
  madvise(start + lead, kSize, MADV_HUGEPAGE);
  return {start + lead, kSize};
}

}  // namespace

ChunkPool::ChunkPool(size_t chunkSize) : chunkSize_(chunkSize) {}

ChunkPool::~ChunkPool() {
  std::lock_guard lock(mutex_);
  UnmapLocked();
}

void* ChunkPool::Take() {
  void* chunk = nullptr;
  {
    std::lock_guard lock(mutex_);
    ++taken_;
    if (!free_.empty()) {
      chunk = free_.back();
      free_.pop_back();
      return chunk;
    }
    if (uncut_.size() >= chunkSize_)
      return std::exchange(uncut_, uncut_.subspan(chunkSize_)).data();
    if (!ready_.empty()) {
      uncut_ = ready_.back();
      ready_.pop_back();
    } else {
      uncut_ = MapSlab();
      if (uncut_.empty()) {
        // Undoes the count, or Release would never see 0 again.
        --taken_;
        throw std::bad_alloc();
      }
      slabs_.push_back(uncut_);
    }
    chunk = std::exchange(uncut_, uncut_.subspan(chunkSize_)).data();
  }
  // Outside the lock, so that the hook may call WantsSlab, which takes it.
  if (onSlabBegun_) onSlabBegun_();
  return chunk;
}

bool ChunkPool::WantsSlab() const {
  std::lock_guard lock(mutex_);
  return ready_.size() < kSlabsAhead && free_.size() * chunkSize_ < kSlabSize;
}

void ChunkPool::PrepareSlab() {
  const std::span<char> slab = MapSlab();
  if (slab.empty()) return;  // Take tries again when it needs one.
  constexpr size_t kPage = 4096;
  // Touched before locking, so Take need not wait for the page faults; volatile keeps the compiler
  // from dropping the writes.
  for (size_t at = 0; at < slab.size(); at += kPage)
    static_cast<volatile char*>(slab.data())[at] = 0;
  std::lock_guard lock(mutex_);
  slabs_.push_back(slab);
  ready_.push_back(slab);
}

void ChunkPool::GiveBack(std::span<const iovec> chunks) {
  std::lock_guard lock(mutex_);
  for (const iovec& chunk : chunks) free_.push_back(chunk.iov_base);
  taken_ -= chunks.size();
}

void ChunkPool::Release() {
  std::lock_guard lock(mutex_);
  if (taken_ == 0) UnmapLocked();
}

size_t ChunkPool::slabs() const {
  std::lock_guard lock(mutex_);
  return slabs_.size();
}

void ChunkPool::UnmapLocked() {
  for (const std::span<char> slab : slabs_) munmap(slab.data(), slab.size());
  slabs_.clear();
  ready_.clear();
  free_.clear();
  uncut_ = {};
}

}  // namespace vorn::fs
