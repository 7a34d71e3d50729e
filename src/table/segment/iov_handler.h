#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/status.h"

namespace vorn::fs {

// A cursor over an iovec list that copies or maps byte ranges at offsets. It remembers where it
// stands, so sequential calls cost only their bytes. Either it owns chunks of its own (`AllocInit`)
// or it is laid over the caller's list (`SetUp`), which must outlive it. One thread at a time.
class IOVHandler {
 public:
  static constexpr size_t kChunkSize = 8192;

  IOVHandler() = default;
  IOVHandler(const IOVHandler&) = delete;
  IOVHandler& operator=(const IOVHandler&) = delete;
  ~IOVHandler() { ReleaseMem(); }

  // Chunks of 8192 bytes for n bytes, the last one short.
  void AllocInit(size_t n);
  void SetUp(std::span<const iovec> iovs);
  void ReleaseMem();

  // A range beyond the list is EINVAL and changes nothing.
  Status SeekToOffset(size_t offset);
  Status CopyIn(const void* src, size_t n, size_t offset);
  Status CopyOut(void* dst, size_t n, size_t offset);

  // Fills the targets in order from offset; returns the bytes copied, fewer when the targets or the
  // list run out.
  size_t CopyOutIovec(std::span<const iovec> targets, size_t offset, size_t n);

  // Describes the n bytes at offset as pieces of the list, without copying. E2BIG when `out` is too
  // small: *outCount is then its size and the cursor stands at the piece that did not fit.
  Status Map(size_t offset, size_t n, std::span<iovec> out, int* outCount);

  std::span<const iovec> iovs() const { return iovs_; }
  size_t totalLength() const { return totalLength_; }
  size_t cursorOffset() const { return cursorOffset_; }
  size_t cursorIndex() const { return cursorIndex_; }
  size_t cursorInner() const { return cursorInner_; }

 private:
  void Position(size_t offset);
  void StepPastEnd();
  template <typename Piece>
  void Walk(size_t n, Piece piece);

  std::span<const iovec> iovs_;
  std::vector<iovec> owned_;
  size_t totalLength_ = 0;
  bool ownsMemory_ = false;
  size_t cursorOffset_ = 0;
  size_t cursorIndex_ = 0;
  size_t cursorInner_ = 0;
};

}  // namespace vorn::fs
