/*
 * Hands out memory from heap blocks and gives it back only as a whole. The inline path cuts from
 * the current block; when that is too short, AllocateFallback adds one, and AllocateNewBlock
 * records it in `blocks_` and the debug counters. FreeMem takes what the arena still holds off the
 * counters, then resets it for reuse.
 */
#include "base/arena.h"

#include <algorithm>
#include <bit>

namespace vorn::fs {

#define VORN_ARENA_NAME(tag) #tag,
const char* const ArenaDbg::Names[] = {VORN_ARENA_TAGS(VORN_ARENA_NAME) "TagMax"};
constinit std::atomic<bool> ArenaDbg::MemDebugEnabled{false};
constinit ArenaDbg::Counters ArenaDbg::AllocCnt[TagMax];

Arena::Arena(ArenaDbg::Id tag)
    : counters_(ArenaDbg::MemDebugEnabled && tag < ArenaDbg::TagMax ? &ArenaDbg::AllocCnt[tag]
                                                                    : nullptr) {
  if (counters_ == nullptr) return;
  ++counters_->arenasAlive;
  ++counters_->arenasCreated;
}

Arena::~Arena() {
  FreeMem();
  if (counters_ != nullptr) --counters_->arenasAlive;
}

char* Arena::AllocateNewBlock(size_t size) {
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
  blocksMemSz_ += size;
  if (counters_ != nullptr) {
    counters_->bytesHeld += size;
    counters_->bytesEver += size;
    ++counters_->blocksHeld;
    ++counters_->blocksEver;
    // The `| 1` puts size 0 in class 0 with size 1; 4096 has bit width 13 and so falls in class
    // 12.
    const size_t sizeClass = std::bit_width(size | 1) - 1;
    ++counters_->blocksBySize[std::min(sizeClass, ArenaDbg::kSizeClasses - 1)];
  }
  return blocks_.back().get();
}

std::string_view Arena::Copy(std::string_view bytes) {
  char* copy = Allocate(bytes.size());
  return {copy, bytes.copy(copy, bytes.size())};
}

void Arena::FreeMem() {
  // The totals must be read before the blocks and `blocksMemSz_` are reset below.
  if (counters_ != nullptr) {
    counters_->bytesHeld -= blocksMemSz_;
    counters_->blocksHeld -= blocks_.size();
  }
  blocks_.clear();
  ArenaInit();
}

char* Arena::AllocateFallback(size_t size) {
  // A large request gets a block of its own, so that the current one is not given up for it.
  if (size > kBlockSize / 4) return AllocateNewBlock(size);

  // The old block's rest stays unused until FreeMem. A new block starts aligned, so it needs no
  // padding: a request of 100 leaves 3996 bytes.
  char* block = AllocateNewBlock(kBlockSize);
  current_ = block + size;
  remaining_ = kBlockSize - size;
  return block;
}

void Arena::ArenaInit() {
  blocksMemSz_ = 0;
  current_ = nullptr;
  remaining_ = 0;
}

}  // namespace vorn::fs
