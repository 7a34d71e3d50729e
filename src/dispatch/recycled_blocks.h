#pragma once

#include <sanitizer/asan_interface.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

namespace vorn::fs {

// Memory for objects of type T that one thread makes and another destroys, given back and taken
// again without the allocator. glibc returns a block that another thread frees to its maker's
// arena under that arena's lock, which the maker's next allocations want too; a block given back
// here goes to the taker's own list or to a shared stack, with one atomic step for each batch of
// them.
//
// A thread that gives back keeps up to kBatch blocks for its own next takes, and hands a full
// batch to the shared stack; a thread whose own blocks run out takes the whole stack at once.
// At most kMaxIdleBytes wait in the stack: a batch beyond that goes back to the allocator. What a
// thread holds goes back to the allocator when it ends. Any thread, also while it ends.
template <typename T>
class RecycledBlocks {
 public:
  static constexpr size_t kBatch = 32;
  static constexpr size_t kMaxIdleBytes = size_t{1} << 20;

  static void* Take() {
    static_assert(sizeof(T) >= sizeof(Node));
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    Local& local = Mine();
    if (local.reaped) return ::operator new(sizeof(T));
    Node* node = local.Pop();
    if (node == nullptr) {
      local.Adopt(shared_.exchange(nullptr, std::memory_order_acquire));
      node = local.Pop();
    }
    if (node == nullptr) return ::operator new(sizeof(T));
    ASAN_UNPOISON_MEMORY_REGION(node, sizeof(T));
    return node;
  }

  static void GiveBack(void* block) noexcept {
    auto* node = static_cast<Node*>(block);
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(node) + sizeof(Node),
                              sizeof(T) - sizeof(Node));
    Mine().Give(node);
  }

  // What waits in the shared stack, in blocks.
  static size_t Idle() { return idle_.load(std::memory_order_relaxed); }

 private:
  // The head of a block while it waits. A batch's first block also links the next batch of the
  // shared stack, and counts its own.
  struct Node {
    Node* next;
    Node* nextBatch;
    size_t count;
  };

  static void Release(Node* chain) {
    while (chain != nullptr) {
      Node* const next = chain->next;
      ASAN_UNPOISON_MEMORY_REGION(chain, sizeof(T));
      ::operator delete(chain, sizeof(T));
      chain = next;
    }
  }

  // A batch to the shared stack, or to the allocator when the stack holds enough.
  static void Share(Node* batch, size_t count) {
    if (idle_.fetch_add(count, std::memory_order_relaxed) + count > kMaxIdleBytes / sizeof(T)) {
      idle_.fetch_sub(count, std::memory_order_relaxed);
      Release(batch);
      return;
    }
    batch->count = count;
    batch->nextBatch = shared_.load(std::memory_order_relaxed);
    while (!shared_.compare_exchange_weak(batch->nextBatch, batch, std::memory_order_release,
                                          std::memory_order_relaxed)) {
    }
  }

  // One thread's blocks: those it took from the stack, batch after batch, and those it was given
  // back since it last shared a batch. Plain data, so that it stays usable while the thread ends:
  // once its Reaper has run, the thread shares what it is given back and takes from the allocator.
  struct Local {
    Node* taken;         // The batch being used up.
    Node* takenBatches;  // The batches after it.
    Node* given;
    size_t givenCount;
    bool reaped;

    Node* Pop() {
      if (given != nullptr) {  // Warm in this thread's cache.
        Node* const node = given;
        given = node->next;
        --givenCount;
        return node;
      }
      if (taken == nullptr && takenBatches != nullptr) {
        taken = takenBatches;
        takenBatches = taken->nextBatch;
      }
      Node* const node = taken;
      if (node != nullptr) taken = node->next;
      return node;
    }

    void Adopt(Node* batches) {
      size_t count = 0;
      for (Node* batch = batches; batch != nullptr; batch = batch->nextBatch) count += batch->count;
      idle_.fetch_sub(count, std::memory_order_relaxed);
      takenBatches = batches;
    }

    void Give(Node* node) {
      node->next = given;
      given = node;
      if (++givenCount < kBatch && !reaped) return;
      Share(std::exchange(given, nullptr), std::exchange(givenCount, 0));
    }
  };

  // Gives the allocator what its thread holds when the thread ends.
  struct Reaper {
    ~Reaper() {
      Local& local = local_;
      local.reaped = true;
      Release(std::exchange(local.given, nullptr));
      local.givenCount = 0;
      Release(std::exchange(local.taken, nullptr));
      for (Node* batch = std::exchange(local.takenBatches, nullptr); batch != nullptr;) {
        Node* const next = batch->nextBatch;
        Release(batch);
        batch = next;
      }
    }
  };

  static Local& Mine() {
    thread_local Reaper reaper;  // Made at the thread's first use.
    return local_;
  }

  static inline std::atomic<Node*> shared_{nullptr};
  static inline std::atomic<size_t> idle_{0};
  static constinit inline thread_local Local local_{};
};

// A base that gives a class its memory from RecycledBlocks: `class X : ..., public
// RecycledMemory<X>`. A class derived from X, of another size or of a stricter alignment than the
// allocator's default, takes its memory from the allocator.
template <typename T>
class RecycledMemory {
 public:
  static void* operator new(size_t size) {
    return size == sizeof(T) ? RecycledBlocks<T>::Take() : ::operator new(size);
  }
  static void operator delete(void* block, size_t size) noexcept {
    if (size == sizeof(T)) {
      RecycledBlocks<T>::GiveBack(block);
    } else {
      ::operator delete(block, size);
    }
  }
  // A block of the recycled size is aligned for the default only: an over-aligned class finds
  // these first, and its blocks never mix with the recycled ones.
  static void* operator new(size_t size, std::align_val_t alignment) {
    return ::operator new(size, alignment);
  }
  static void operator delete(void* block, size_t size, std::align_val_t alignment) noexcept {
    ::operator delete(block, size, alignment);
  }
};

}  // namespace vorn::fs
