/*
 * Links arenas into a list owned by a counted chain, so that dropping the last reference frees
 * them all. Append joins two lists without walking either, through the tail pointer.
 */
#include "table/rows/arena_chain.h"

#include "base/arena.h"
#include "base/trace.h"
#include "client/client_stats.h"

namespace vorn::fs {

ArenaChain* ArenaChain::Make() { return new ArenaChain(); }

Arena* ArenaChain::NewArena(std::atomic<uint64_t>& made) {
  auto* arena = new Arena(ArenaDbg::TagMisc);
  VORN_DEBUG(ApiCommon, "getNewArena addr: %p", static_cast<void*>(arena));
  arena->setNext(head_);
  head_ = arena;
  if (tail_ == nullptr) tail_ = arena;
  ++size_;
  made.fetch_add(1, std::memory_order_relaxed);
  return arena;
}

void ArenaChain::Append(ArenaChain* other) {
  if (other == nullptr) return;
  if (other->head_ != nullptr) {
    if (tail_ == nullptr) {
      head_ = other->head_;
    } else {
      tail_->setNext(other->head_);
    }
    tail_ = other->tail_;
    size_ += other->size_;
    // Emptied before the release below: if that drops the last reference, the destructor of
    // `other` must not delete arenas that now belong here.
    other->head_ = other->tail_ = nullptr;
    other->size_ = 0;
  }
  other->Release();
}

void ArenaChain::Release() {
  // Acquire-release ordering lets the thread that deletes see what others did before dropping
  // their references.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

ArenaChain::~ArenaChain() {
  for (Arena* arena = head_; arena != nullptr;) {
    VORN_DEBUG(ApiCommon, "-- FreeArenas -- delete addr: %p", static_cast<void*>(arena));
    Arena* next = arena->getNext();
    delete arena;
    clientStats.dbArenasFreed.fetch_add(1, std::memory_order_relaxed);
    arena = next;
  }
}

void apiCommonFreeArenas(ArenaChain* head) {
  if (head != nullptr) head->Release();
}

}  // namespace vorn::fs
