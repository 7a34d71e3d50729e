#pragma once

#include <mutex>
#include <vector>

#include "support/eventually.h"

namespace vorn::fs {

// What happened, in order, on any number of threads.
class Journal {
 public:
  void Add(int entry) {
    const std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  }

  std::vector<int> entries() const {
    const std::lock_guard lock(mutex_);
    return entries_;
  }

  bool Reaches(size_t count) const {
    return test::Eventually([&] { return entries().size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> entries_;
};

}  // namespace vorn::fs
