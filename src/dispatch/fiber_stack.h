#pragma once

#include <cstddef>
#include <memory>

namespace vorn::fs {

inline constexpr size_t kFiberStackSize = 256 * 1024;

struct FiberStackRecycler {
  void operator()(std::byte* stack) const;
};

// The lowest address of kFiberStackSize bytes with a guard page below them. Only the pages that a
// fiber touches take memory.
using FiberStack = std::unique_ptr<std::byte, FiberStackRecycler>;

// A recycled stack or a new one; null if the system has none to give. Any thread.
FiberStack AllocateFiberStack();

}  // namespace vorn::fs
