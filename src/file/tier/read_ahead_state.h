#pragma once

#include <cstdint>
#include <optional>

namespace vorn::fs {

// Where a tiered file's reader is within its chunk, and how far ahead of it tokens and advice go.
// A policy without I/O; the owner locks it.
//
// Reads are tracked in 128 KiB slots of a window of four 1 MiB units, which slides as units fill.
// Sustained progress raises the hit count, and with it the size and reach of what is handed out.
class RAState {
 public:
  static constexpr uint64_t kInitialSize = uint64_t{1} << 20;

  struct Range {
    uint64_t offset = 0;
    uint64_t length = 0;

    bool operator==(const Range&) const = default;
  };

  // A read of a higher chunk starts tracking again from what was carried into it.
  void EnterChunk(uint32_t chunk_idx);
  void TrackRead(uint64_t offset);
  std::optional<Range> GetTokenRAParams();
  std::optional<Range> GetAdviseRAParams();

  // A range that went past the chunk's end; false if one is pending already.
  bool Carry(uint64_t rest, bool tokens_only);

  uint32_t hits() const { return hits_; }
  uint64_t window_base() const { return window_base_; }

 private:
  std::optional<Range> HandOut(bool* due, uint64_t* next, bool advise);
  void Reset();

  uint64_t token_next_ = 0;
  uint64_t advise_next_ = 0;
  uint32_t chunk_idx_ = 0;
  uint32_t hits_ = 0;
  uint32_t misses_ = 0;
  uint64_t ra_size_ = kInitialSize;
  uint64_t window_base_ = 0;
  uint64_t window_bits_ = 0;
  uint64_t token_carry_ = 0;
  uint64_t advise_carry_ = 0;
  bool token_due_ = false;
  bool advise_due_ = false;
};

}  // namespace vorn::fs
