/*
 * Decides, page by page, when a reader has gone far enough to have windows queued ahead of it.
 * Each call counts page steps, then goes on only at multiples of the fill size. The start of the
 * last queued window holds back further queueing until the reader gets there.
 */
#include "file/open/read_ahead_rule.h"

#include "base/page_list.h"

namespace vorn::fs {
namespace {

// Only a reader with more steps than this is followed backwards.
constexpr uint32_t kSteadySteps = 10;
constexpr uint32_t kMaxSteps = 65535;

}  // namespace

void ReadAheadRule::OnPage(uint64_t position, const std::function<bool(uint64_t start)>& queue) {
  if (!sizes_.enabled) return;
  CountStep(position);
  if (position % sizes_.fill_size != 0) return;
  if (steps_ > kSteadySteps) FollowBackwardSeek(position);

  const uint64_t in_chunk = chunk_size_ == 0 ? position : position % chunk_size_;
  if (chunk_size_ != 0 && in_chunk == 0) last_window_ = position;
  if (last_window_ > position || in_chunk < reach()) return;

  // With the default sizes and no chunks, a reader at 256 KiB queues windows at 384 and 512 KiB,
  // then none until it reaches 512 KiB.
  for (uint64_t ahead = sizes_.window; ahead <= reach(); ahead += sizes_.window) {
    const uint64_t start = position + ahead;
    if (InOneChunk(position, start + sizes_.window) && queue(start)) last_window_ = start;
  }
}

void ReadAheadRule::CountStep(uint64_t position) {
  const uint64_t page = position / kPageSize;
  if (page == last_page_ + 1) ++steps_;
  last_page_ = page;
}

void ReadAheadRule::FollowBackwardSeek(uint64_t position) {
  if (last_window_ > position && last_window_ - position > reach()) {
    last_window_ = position;
  } else if (steps_ > kMaxSteps) {
    steps_ = kInitialSteps;
  }
}

bool ReadAheadRule::InOneChunk(uint64_t first, uint64_t last) const {
  return chunk_size_ == 0 || first / chunk_size_ == last / chunk_size_;
}

}  // namespace vorn::fs
