#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vorn::fs {

class Arena;

// The memory of a finished get's rows: the arenas into which its replies landed, newest first.
// Counted: a get's call holds one reference and hands it to the first get of the caller's list,
// and every result that keeps pointing into the rows may hold one more, so that a result can
// outlive its get. The arenas go with the last reference.
//
// References are taken and dropped on any thread; the arenas themselves belong to one thread at a
// time, the call's while it adds to them.
class ArenaChain {
 public:
  // A chain with no arena and one reference.
  static ArenaChain* Make();

  // The value that ApiCommonGet::setAllocator takes, and back; 0 stands for no chain.
  uint64_t AsAllocator() { return reinterpret_cast<uintptr_t>(this); }
  static ArenaChain* FromAllocator(uint64_t allocator) {
    return reinterpret_cast<ArenaChain*>(static_cast<uintptr_t>(allocator));
  }

  // A new empty arena at the head; `made` is the statistic that counts it.
  Arena* NewArena(std::atomic<uint64_t>& made);

  // Moves the arenas of `other` behind this chain's last one and drops the reference to `other`
  // that the caller held.
  void Append(ArenaChain* other);

  size_t size() const { return size_; }
  Arena* head() const { return head_; }

  void Retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Frees the arenas with the last reference.
  void Release();

 private:
  ArenaChain() = default;
  ~ArenaChain();

  std::atomic<int> refs_ = 1;
  Arena* head_ = nullptr;
  Arena* tail_ = nullptr;
  size_t size_ = 0;
};

// Drops the caller's reference to a get's arena chain; null does nothing. Each arena freed is
// counted in the client statistics.
void apiCommonFreeArenas(ArenaChain* head);
inline void apiCommonFreeArenas(uint64_t allocator) {
  apiCommonFreeArenas(ArenaChain::FromAllocator(allocator));
}

}  // namespace vorn::fs
