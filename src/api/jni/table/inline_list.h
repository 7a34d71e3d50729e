#pragma once

// InlineList: a list of plain values that keeps its first few inside itself and goes to the heap
// only past them, for what the natives copy of each row, whose lists are nearly always short.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace vorn::fs::jni {

template <typename T, size_t kInline>
class InlineList {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  // The inline room is left as it is: nothing reads past size().
  InlineList() {}
  InlineList(const InlineList& other) { *this = other; }
  InlineList& operator=(const InlineList& other) {
    if (this != &other) {
      resize(other.size_);
      if (size_ != 0) std::memcpy(data(), other.data(), size_ * sizeof(T));
    }
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return heap_ != nullptr ? heap_.get() : inline_.data(); }
  const T* data() const { return heap_ != nullptr ? heap_.get() : inline_.data(); }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

  // New values are value-initialised; values kept keep their place.
  void resize(size_t size) {
    const size_t old = size_;
    T* added = extend(size > size_ ? size - size_ : 0);
    for (size_t i = 0; i < size - std::min(size, old); ++i) added[i] = T{};
    size_ = size;
  }
  // Room for `count` more values, left for the caller to write.
  T* extend(size_t count) {
    if (size_ + count > capacity_) {
      const size_t capacity = std::max(size_ + count, 2 * capacity_);
      auto grown = std::make_unique_for_overwrite<T[]>(capacity);
      if (size_ != 0) std::memcpy(grown.get(), data(), size_ * sizeof(T));
      heap_ = std::move(grown);
      capacity_ = capacity;
    }
    T* room = data() + size_;
    size_ += count;
    return room;
  }

 private:
  std::array<T, kInline> inline_;
  std::unique_ptr<T[]> heap_;
  size_t size_ = 0;
  size_t capacity_ = kInline;
};

}  // namespace vorn::fs::jni
