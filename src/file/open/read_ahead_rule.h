#pragma once

#include <cstdint>
#include <functional>

namespace vorn::fs {

// How an open file fills its cache.
struct ReadAheadSizes {
  bool enabled = false;
  uint32_t window = 128 * 1024;    // Also the largest fill of a read without read-ahead.
  uint32_t fill_size = 64 * 1024;  // The largest fill of a streaming read.
  uint32_t windows = 2;            // How many one decision queues.
};

// When a streaming reader gets read-ahead, and where. It does no I/O, and is not thread-safe.
class ReadAheadRule {
 public:
  ReadAheadRule() = default;

  // A `chunk_size` of 0 stands for a file without chunks.
  ReadAheadRule(const ReadAheadSizes& sizes, uint64_t chunk_size)
      : sizes_(sizes), chunk_size_(chunk_size) {}

  // The reader turns to the page of `position`. `queue` gets the start of each window that is due,
  // and says whether it could be queued.
  void OnPage(uint64_t position, const std::function<bool(uint64_t start)>& queue);

 private:
  static constexpr uint32_t kInitialSteps = 3;

  void CountStep(uint64_t position);
  void FollowBackwardSeek(uint64_t position);
  bool InOneChunk(uint64_t first, uint64_t last) const;
  uint64_t reach() const { return uint64_t{sizes_.window} * sizes_.windows; }

  ReadAheadSizes sizes_;
  uint64_t chunk_size_ = 0;

  uint64_t last_page_ = 0;
  uint32_t steps_ = kInitialSteps;  // How often the reader went on to the next page.
  uint64_t last_window_ = 0;        // Where the last queued window starts.
};

}  // namespace vorn::fs
