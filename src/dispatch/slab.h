#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "base/check.h"

namespace vorn::fs {

// Recycles the memory of records of one type, so that steady work allocates nothing. Each record
// is constructed afresh; at most 1 MiB lies idle. Any thread. The slab must outlive its records.
template <typename T>
class Slab {
 public:
  static constexpr size_t kMaxFree = (size_t{1} << 20) / sizeof(T);

  struct Deleter {
    void operator()(T* record) const { slab->Free(record); }

    Slab* slab = nullptr;
  };
  using Ptr = std::unique_ptr<T, Deleter>;

  ~Slab() { Shrink(); }

  template <typename... Args>
  Ptr Allocate(Args&&... args) {
    return Ptr(new (TakeMemory()) T(std::forward<Args>(args)...), Deleter{this});
  }

  // Takes back a record that was released from its Ptr.
  void Free(T* record) {
    record->~T();
    std::lock_guard lock(mutex_);
    VORN_CHECK(active_ > 0);
    --active_;
    if (idle_.size() < kMaxFree) {
      idle_.push_back(record);
    } else {
      std::allocator<T>().deallocate(record, 1);
    }
  }

  // Gives the idle memory back to the system, and returns for how many records.
  size_t Shrink() {
    std::lock_guard lock(mutex_);
    for (T* memory : idle_) {
      std::allocator<T>().deallocate(memory, 1);
    }
    return std::exchange(idle_, {}).size();
  }

  size_t active_count() const {
    std::lock_guard lock(mutex_);
    return active_;
  }

  size_t avail_count() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
  }

 private:
  void* TakeMemory() {
    std::lock_guard lock(mutex_);
    ++active_;
    if (idle_.empty()) {
      return std::allocator<T>().allocate(1);
    }
    T* memory = idle_.back();
    idle_.pop_back();
    return memory;
  }

  mutable std::mutex mutex_;
  std::vector<T*> idle_;  // Guarded by mutex_.
  size_t active_ = 0;     // Guarded by mutex_.
};

}  // namespace vorn::fs
