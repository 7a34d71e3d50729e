#pragma once

#include <utility>

#include "file/inode/inode.h"

namespace vorn::fs {

// Keeps an inode and its client alive, and the inode findable, without counting as an open. A write
// buffer, a postponed update and an operation in flight each hold one.
//
// Copying and dropping never wait, on any thread. Dropping the last hold destroys the inode with
// its attachments, so do not drop a pin under a lock that lives in one of them.
class InodePin {
 public:
  InodePin() = default;

  // Somebody must hold `inode` already.
  explicit InodePin(Inode& inode) : inode_(&inode) { ++inode.holds_; }

  InodePin(const InodePin& other) : inode_(other.inode_) {
    if (inode_ != nullptr) ++inode_->holds_;
  }
  InodePin(InodePin&& other) noexcept : inode_(std::exchange(other.inode_, nullptr)) {}
  InodePin& operator=(InodePin other) noexcept {
    std::swap(inode_, other.inode_);
    return *this;
  }
  ~InodePin();

  explicit operator bool() const { return inode_ != nullptr; }
  Inode* get() const { return inode_; }
  Inode& operator*() const { return *inode_; }
  Inode* operator->() const { return inode_; }

 private:
  Inode* inode_ = nullptr;
};

// One open of an inode; it keeps the client alive too. Dropping it releases the inode and flushes
// nothing. The last release may wait, for read-ahead or to unlink a file that was removed while
// open, so drop it where waiting is allowed.
class InodeRef {
 public:
  InodeRef() = default;
  InodeRef(InodeRef&& other) noexcept : inode_(other.Detach()) {}
  InodeRef& operator=(InodeRef other) noexcept {
    std::swap(inode_, other.inode_);
    return *this;
  }
  ~InodeRef() { Reset(); }

  // A host holds its open as a bare pointer between these two.
  [[nodiscard]] Inode* Detach() { return std::exchange(inode_, nullptr); }
  static InodeRef Adopt(Inode* inode) { return InodeRef(inode); }

  void Reset();

  explicit operator bool() const { return inode_ != nullptr; }
  Inode* get() const { return inode_; }
  Inode& operator*() const { return *inode_; }
  Inode* operator->() const { return inode_; }

 private:
  explicit InodeRef(Inode* inode) : inode_(inode) {}

  Inode* inode_ = nullptr;
};

}  // namespace vorn::fs
