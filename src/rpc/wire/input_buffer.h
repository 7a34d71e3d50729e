#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace vorn::fs {

// The bytes that have been read from a socket but not yet taken. Reading ahead lets one system call
// fetch a small frame, or many.
class InputBuffer {
 public:
  // Valid until the next call of `Room`.
  std::string_view bytes() const { return {storage_.get() + begin_, end_ - begin_}; }

  // Whether `size` bytes are there. If not, the next `Room` will have space for them.
  bool Has(size_t size) {
    wanted_ = size;
    return end_ - begin_ >= size;
  }

  // Removes and returns at most `size` bytes.
  std::string_view Take(size_t size) {
    const std::string_view taken = bytes().substr(0, size);
    begin_ += taken.size();
    wanted_ = 0;
    return taken;
  }

  // Where the next read should put its bytes; `Added` says how many came.
  iovec Room();
  void Added(size_t size) { end_ += size; }

 private:
  std::unique_ptr<char[]> storage_;
  size_t capacity_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t wanted_ = 0;
};

}  // namespace vorn::fs
