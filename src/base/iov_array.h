#pragma once

#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vorn::fs {

// A growable array of I/O vectors that holds its first eight without allocating. Belongs to one
// thread at a time.
class IovArray {
 public:
  // An array that owns its buffers frees them when it is destroyed.
  explicit IovArray(bool ownsBuffers) : ownsBuffers_(ownsBuffers) {}
  IovArray(const IovArray&) = delete;
  IovArray& operator=(const IovArray&) = delete;
  ~IovArray();

  // Appends the caller's buffer, which must come from new char[] if the array is to free it.
  // Returns the new count.
  int AddIov(void* base, size_t length);
  int AddIovInternal(void* base, size_t length) { return AddIov(base, length); }

  // Appends a new buffer and returns it.
  uint8_t* AddIov(size_t size);

  // Hands buffer `index`, with its ownership, to the caller, who frees it as char[]; the slot is
  // left empty and the count stays.
  std::unique_ptr<char[]> TakeIov(int index);

  // Frees every buffer and empties the array. Returns the former count.
  int Clear();

  // Forgets one buffer, or all of them, so that Clear leaves it alone. The count stays.
  void ResetIov(int index) { iovs()[index] = {}; }
  void Reset();

  int niovs() const { return count_; }
  std::span<iovec> iovs() { return {storage_.data(), static_cast<size_t>(count_)}; }
  std::span<const iovec> iovs() const { return {storage_.data(), static_cast<size_t>(count_)}; }

 private:
  static constexpr size_t kStep = 8;

  std::array<iovec, kStep> inline_{};
  std::vector<iovec> heap_;
  std::span<iovec> storage_{inline_};  // One of the two above.
  int count_ = 0;
  const bool ownsBuffers_;
};

}  // namespace vorn::fs
