#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/arena_dbg.h"

namespace vorn::fs {

// Memory for the many small allocations of one call, row or document, freed all at once. It runs
// no destructors. Belongs to one thread at a time.
class Arena {
 public:
  explicit Arena(ArenaDbg::Id tag = ArenaDbg::TagMisc);
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // Null for 0 bytes. Allocate promises no alignment, AllocateAligned a multiple of 8.
  char* Allocate(size_t size) { return Take(size, 0); }
  char* AllocateAligned(size_t size) {
    return Take(size, -reinterpret_cast<uintptr_t>(current_) % kAlignment);
  }

  // A block of exactly this size, beside the current one.
  char* AllocateNewBlock(size_t size);

  std::string_view Copy(std::string_view bytes);

  template <typename T, typename... Args>
  T* New(Args&&... args) {
    return new (StorageFor<T>(1)) T(std::forward<Args>(args)...);
  }

  // The elements are value-initialised.
  template <typename T>
  std::span<T> NewArray(size_t count) {
    T* elements = StorageFor<T>(count);
    std::uninitialized_value_construct_n(elements, count);
    return {elements, count};
  }

  // Frees everything. The arena stays usable.
  void FreeMem();

  // The bytes of all blocks, and those still free in the current one.
  size_t blocksMemSz() const { return blocksMemSz_; }
  size_t remaining() const { return remaining_; }

  // A link for an owner that chains its arenas.
  void setNext(Arena* next) { next_ = next; }
  Arena* getNext() const { return next_; }

 private:
  static constexpr size_t kAlignment = 8;
  static constexpr size_t kBlockSize = 4096;

  template <typename T>
  T* StorageFor(size_t count) {
    static_assert(std::is_trivially_destructible_v<T> && alignof(T) <= kAlignment);
    return reinterpret_cast<T*>(AllocateAligned(count * sizeof(T)));
  }

  char* Take(size_t size, size_t padding) {
    if (size == 0) return nullptr;
    if (size > remaining_ || padding > remaining_ - size) return AllocateFallback(size);
    char* result = current_ + padding;
    current_ = result + size;
    remaining_ -= padding + size;
    return result;
  }

  char* AllocateFallback(size_t size);
  void ArenaInit();

  // Null unless debugging was on when the arena was made, so that the counts always balance.
  ArenaDbg::Counters* const counters_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t blocksMemSz_ = 0;
  char* current_ = nullptr;
  size_t remaining_ = 0;
  Arena* next_ = nullptr;
};

}  // namespace vorn::fs
