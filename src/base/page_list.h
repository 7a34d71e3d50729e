#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorn::fs {

// The unit in which file data moves.
inline constexpr size_t kPageSize = 8192;

// A stack of free pages, linked through their first bytes so that it never allocates and needs no
// destructor. The owner does the locking.
class PageList {
 public:
  size_t size() const { return size_; }

  void Push(uint8_t* page) {
    std::memcpy(page, &head_, sizeof(head_));
    head_ = page;
    ++size_;
  }

  // Null when there is none.
  uint8_t* Pop() {
    uint8_t* page = head_;
    if (page == nullptr) return nullptr;
    std::memcpy(&head_, page, sizeof(head_));
    --size_;
    return page;
  }

 private:
  uint8_t* head_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vorn::fs
