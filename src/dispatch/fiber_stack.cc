/*
 * Maps fiber stacks and keeps up to 256 returned ones for reuse. AllocateFiberStack prefers an
 * idle stack to a new mapping. When a FiberStack lets go of its memory, the recycler puts it on
 * the idle list, or unmaps it if the list is full.
 */
#include "dispatch/fiber_stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace vorn::fs {
namespace {

constexpr size_t kMaxIdleStacks = 256;

struct IdleStacks {
  std::mutex mutex;
  std::vector<std::byte*> stacks;  // Guarded by mutex.
};

IdleStacks& Idle() {
  static auto* idle = new IdleStacks;
  return *idle;
}

size_t GuardSize() { return static_cast<size_t>(getpagesize()); }

// The mapping begins one guard page below the pointer that was handed out.
void Unmap(std::byte* stack) { munmap(stack - GuardSize(), GuardSize() + kFiberStackSize); }

std::byte* Map() {
  // With pages of 4096 bytes this maps 266240 bytes, and the stack starts at offset 4096.
  void* region = mmap(nullptr, GuardSize() + kFiberStackSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (region == MAP_FAILED) {
    return nullptr;
  }
  std::byte* stack = static_cast<std::byte*>(region) + GuardSize();
  // Stacks grow downwards, so one that overflows into this page faults instead of overwriting
  // other memory.
  if (mprotect(region, GuardSize(), PROT_NONE) != 0) {
    Unmap(stack);
    return nullptr;
  }
  return stack;
}

std::byte* TakeIdle() {
  IdleStacks& idle = Idle();
  std::lock_guard lock(idle.mutex);
  if (idle.stacks.empty()) {
    return nullptr;
  }
  std::byte* stack = idle.stacks.back();
  idle.stacks.pop_back();
  return stack;
}

bool KeepIdle(std::byte* stack) {
  IdleStacks& idle = Idle();
  std::lock_guard lock(idle.mutex);
  if (idle.stacks.size() >= kMaxIdleStacks) {
    return false;
  }
  idle.stacks.push_back(stack);
  return true;
}

}  // namespace

FiberStack AllocateFiberStack() {
  std::byte* idle = TakeIdle();
  FiberStack stack(idle != nullptr ? idle : Map());
#ifdef __SANITIZE_ADDRESS__
  // What a parked fiber points to is no leak.
  if (stack != nullptr) {
    __lsan_register_root_region(stack.get(), kFiberStackSize);
  }
#endif
  return stack;
}

void FiberStackRecycler::operator()(std::byte* stack) const {
#ifdef __SANITIZE_ADDRESS__
  // Must come before KeepIdle, after which another thread may take the stack and register it
  // again.
  __lsan_unregister_root_region(stack, kFiberStackSize);
  // A fiber's outermost frames never return, so their red zones are still marked.
  __asan_unpoison_memory_region(stack, kFiberStackSize);
#endif
  if (!KeepIdle(stack)) {
    Unmap(stack);
  }
}

}  // namespace vorn::fs
