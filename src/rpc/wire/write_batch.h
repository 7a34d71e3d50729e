#pragma once

#include <cstddef>
#include <string>

#include "base/status.h"
#include "rpc/work_area.h"

namespace vorn::fs {

// The frames that one connection is writing. They go out together, straight from the callers'
// vectors; only what had to be composed lies in a buffer here.
class WriteBatch {
 public:
  bool empty() const { return frames_.empty(); }
  bool full() const { return added_ >= kMaxFrames; }

  WorkQueue& frames() { return frames_; }
  std::string& heads() { return heads_; }

  void Add(RpcWorkArea& work);

  // Whether the socket may have seen part of this frame.
  bool IsUnderWay(const RpcWorkArea& work) const;

  // One system call; returns the bytes that it took. Every frame must have been formatted.
  Result<size_t> Write(int fd);

  // Removes and returns the first frame if all of it has been written.
  RpcWorkArea* PopWritten();

  // Forgets the progress and the buffer, once the frames are gone.
  void Reset();

 private:
  static constexpr size_t kMaxFrames = 64;

  WorkQueue frames_;
  std::string heads_;
  size_t added_ = 0;    // since the last reset
  size_t written_ = 0;  // counted from the start of the first frame
};

}  // namespace vorn::fs
