/*
 * Turns the offsets of reads into decisions on how much to fetch ahead. TrackRead places a read in
 * the sliding window, adjusts hits and misses, and marks tokens and advice as due; the two getters
 * then each hand out at most one range per tracked read, sized by the hit count. EnterChunk moves
 * the state to a later chunk, starting from what Carry left.
 */
#include "file/tier/read_ahead_state.h"

#include <iterator>

namespace vorn::fs {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kWindowUnits = 4;
constexpr uint32_t kResetMisses = 4;
constexpr uint32_t kJumpMisses = 5;

struct Reach {
  uint32_t min_hits;
  uint64_t token_distance;
  uint64_t token_size;
  uint64_t advise_distance;
  uint64_t advise_size;
};

// Ordered by falling min_hits, since the first row that fits wins; the last fits any count.
// Distances are in 1 MiB units: 40 hits pick the row of 32, with tokens of 16 MiB up to 32 units
// ahead.
constexpr Reach kReaches[] = {
    {256, 256, 48 * kMiB, 384, 48 * kMiB}, {128, 256, 48 * kMiB, 192, 24 * kMiB},
    {96, 128, 48 * kMiB, 96, 12 * kMiB},   {64, 64, 48 * kMiB, 48, 6 * kMiB},
    {32, 32, 16 * kMiB, 24, 4 * kMiB},     {16, 16, 8 * kMiB, 18, 3 * kMiB},
    {8, 8, 4 * kMiB, 12, 2 * kMiB},        {4, 4, 2 * kMiB, 6, 1 * kMiB},
    {0, 2, 1 * kMiB, 2, 1 * kMiB},
};

const Reach& ReachOf(uint32_t hits) {
  for (const Reach& reach : kReaches) {
    if (hits >= reach.min_hits) return reach;
  }
  return kReaches[std::size(kReaches) - 1];
}

}  // namespace

void RAState::Reset() { *this = RAState(); }

void RAState::EnterChunk(uint32_t chunk_idx) {
  if (chunk_idx <= chunk_idx_) return;
  const uint32_t hits = hits_;
  const uint64_t token_next = token_carry_;
  const uint64_t advise_next = advise_carry_;
  // Reset also clears the carries, hence the copies above; it leaves room for a new carry out of
  // this chunk.
  Reset();
  hits_ = hits;
  token_next_ = token_next;
  advise_next_ = advise_next;
  chunk_idx_ = chunk_idx;
}

void RAState::TrackRead(uint64_t offset) {
  const uint64_t unit = offset >> 20;
  const uint64_t slot = (offset >> 17) & 7;
  token_due_ = advise_due_ = false;

  if (window_base_ != 0 && unit + 1 < window_base_) {
    if (++misses_ >= kResetMisses) Reset();
    return;
  }
  if (unit == window_base_) {
    const uint64_t bit = uint64_t{1} << slot;
    if ((window_bits_ & bit) != 0) return;  // A slot read again hands out nothing.
    window_bits_ |= bit;
    ++hits_;
    if (hits_ % 3 == 0 && misses_ > 0) --misses_;
    token_due_ = advise_due_ = true;
    // The window moves only when its first unit is full, over every full unit that follows. Slots
    // marked ahead earned no hits at the time, so they are credited here: if units 0 and 1 are
    // both full, the base becomes 2 and hits grow by 8.
    if ((window_bits_ & 0xff) == 0xff) {
      uint64_t full = 0;
      while (full < kWindowUnits && ((window_bits_ >> (8 * full)) & 0xff) == 0xff) ++full;
      window_bits_ = full >= 8 ? 0 : window_bits_ >> (8 * full);
      window_base_ = unit + full;
      if (full > 1) {
        misses_ = 0;
        hits_ += static_cast<uint32_t>(8 * (full - 1));
      }
    }
  } else if (unit + 1 == window_base_) {
    token_due_ = advise_due_ = true;  // Just behind the window: no bit of it to mark.
  } else if (unit < window_base_ + kWindowUnits) {
    window_bits_ |= uint64_t{1} << ((unit - window_base_) * 8 + slot);
    token_due_ = advise_due_ = true;
  } else {
    ++misses_;
  }
  if (misses_ >= kJumpMisses) {
    Reset();
    // The window restarts just after this unit, so further reads within it count as just behind
    // and not as misses.
    window_base_ = unit + 1;
  }
}

std::optional<RAState::Range> RAState::HandOut(bool* due, uint64_t* next, bool advise) {
  if (!*due) return std::nullopt;
  const Reach& reach = ReachOf(hits_);
  // With the window at 0 and under 4 hits, ranges at 0, 1 and 2 MiB pass, while one at 3 MiB
  // waits.
  if ((*next >> 20) > window_base_ + (advise ? reach.advise_distance : reach.token_distance)) {
    return std::nullopt;  // Too far ahead of the reader.
  }
  ra_size_ = advise ? reach.advise_size : reach.token_size;
  const Range range = {*next, ra_size_};
  *due = false;
  *next += ra_size_;
  return range;
}

std::optional<RAState::Range> RAState::GetTokenRAParams() {
  return HandOut(&token_due_, &token_next_, false);
}

std::optional<RAState::Range> RAState::GetAdviseRAParams() {
  return HandOut(&advise_due_, &advise_next_, true);
}

bool RAState::Carry(uint64_t rest, bool tokens_only) {
  // Zero means nothing is pending, and the token carry alone decides, even for advice.
  if (token_carry_ != 0) return false;
  token_carry_ = rest;
  if (!tokens_only) advise_carry_ = rest;
  return true;
}

}  // namespace vorn::fs
