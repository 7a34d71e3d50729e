#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "table/segment/block_handle.h"

namespace vorn::fs {

class FixedIOVWriter;

// Writes one prefix-compressed block of sorted entries into a writer that it does not own: each
// entry's shared and unshared lengths, value length, key tail and value; then the restart array
// (every 5th entry is stored whole) and its count. Several blocks may follow each other in one
// writer, each started after the last was finished.
class LDBBlockBuilder {
 public:
  static constexpr int kRestartInterval = 5;

  // The block begins at the writer's current offset.
  void InitBlockBuilder(FixedIOVWriter* writer);

  // Keys must ascend strictly within the block; another key, or an Add after Finish, is EINVAL.
  Status Add(std::string_view key, std::string_view value);

  // Appends the restart array and count; with a handle, gives the block's place and size.
  void Finish(BlockHandle* handle);

  // Entry bytes + 4 per restart point + 4.
  uint64_t CurrentSizeEstimate() const;
  bool IsEmpty() const;
  int NumEntries() const { return numEntries_; }

 private:
  FixedIOVWriter* writer_ = nullptr;
  uint64_t blockStart_ = 0;
  std::vector<uint32_t> restarts_;
  std::string lastKey_;
  int counter_ = 0;
  int numEntries_ = 0;
  bool finished_ = false;
};

}  // namespace vorn::fs
