#include "standin/net/buffer_pool.h"

#include <sys/mman.h>

#include <array>
#include <future>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "standin/check.h"

namespace vorn::standin {
namespace {

// Pooled buffers are a whole number of units long.
constexpr size_t kUnit = 8192;
constexpr size_t kFewestUnits = 2;
constexpr size_t kMostUnits = 64;
constexpr size_t kSlabSize = size_t{64} << 20;

std::span<char> MapSlab() {
  void* slab = mmap(nullptr, kSlabSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  Require(slab != MAP_FAILED, "map memory for payloads");
  madvise(slab, kSlabSize, MADV_HUGEPAGE);
  return {static_cast<char*>(slab), kSlabSize};
}

// Clearing fresh pages runs at about the speed at which the bytes arrive, so a slab is touched by a
// few threads at once, each in a part of its own.
constexpr size_t kTouchingThreads = 4;

void Touch(std::span<char> pages) {
  constexpr size_t kPage = 4096;
  for (size_t at = 0; at < pages.size(); at += kPage) {
    *static_cast<volatile char*>(&pages[at]) = 0;
  }
}

// A slab whose pages are already there, so that the thread that fills it does not stop to have
// them cleared.
std::span<char> TouchedSlab() {
  const std::span<char> slab = MapSlab();
  const size_t part = slab.size() / kTouchingThreads;
  std::vector<std::thread> touching;
  for (size_t i = 1; i < kTouchingThreads; ++i) {
    touching.emplace_back(Touch, slab.subspan(i * part, part));
  }
  Touch(slab.first(part));
  for (std::thread& thread : touching) thread.join();
  return slab;
}

// On a thread that nobody joins, as the pool lives for the process.
std::future<std::span<char>> SlabAhead() {
  std::promise<std::span<char>> promise;
  std::future<std::span<char>> slab = promise.get_future();
  std::thread([promise = std::move(promise)]() mutable {
    promise.set_value(TouchedSlab());
  }).detach();
  return slab;
}

class BufferPool {
 public:
  char* Take(size_t units) {
    std::lock_guard lock(mutex_);
    if (std::vector<char*>& free = free_[units]; !free.empty()) {
      char* buffer = free.back();
      free.pop_back();
      return buffer;
    }
    if (uncut_.size() < units * kUnit) {
      uncut_ = NextSlab();
      ++slabs_;
    }
    // A process that has cut half a slab goes on, and one that has filled a slab goes on filling:
    // the next one is made ahead, on threads of its own, from then on as soon as the last one is
    // taken into use, so that it is ready before it is needed.
    if (!ahead_.valid() && (slabs_ > 1 || uncut_.size() < kSlabSize / 2)) {
      ahead_ = SlabAhead();
    }
    return std::exchange(uncut_, uncut_.subspan(units * kUnit)).data();
  }

  void GiveBack(char* buffer, size_t units) {
    std::lock_guard lock(mutex_);
    free_[units].push_back(buffer);
  }

 private:
  std::span<char> NextSlab() { return ahead_.valid() ? ahead_.get() : MapSlab(); }

  std::mutex mutex_;
  std::array<std::vector<char*>, kMostUnits + 1> free_;  // Guarded by mutex_. By length in units.
  std::span<char> uncut_;                                // Guarded by mutex_.
  std::future<std::span<char>> ahead_;                   // Guarded by mutex_.
  size_t slabs_ = 0;                                     // Guarded by mutex_. Taken into use.
};

}  // namespace

std::shared_ptr<char[]> NewBuffer(size_t size) {
  static BufferPool* const pool = new BufferPool();
  const size_t units = (size + kUnit - 1) / kUnit;
  if (units < kFewestUnits || units > kMostUnits) return std::shared_ptr<char[]>(new char[size]);
  return {pool->Take(units), [units](char* buffer) { pool->GiveBack(buffer, units); }};
}

}  // namespace vorn::standin
