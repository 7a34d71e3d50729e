/*
 * Gives a descriptor a single owner; moving hands it over and leaves -1 behind.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace vorn::fs {

// Owns a file descriptor and closes it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  ~UniqueFd() { reset(); }

  // The source is emptied before reset runs, so assigning an object to itself keeps its descriptor
  // open.
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // The caller must close the result.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

  void reset(int fd = -1) {
    if (valid()) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace vorn::fs
