#include "table/put/in_flight_keys.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace vorn::fs {

size_t InFlightKeys::Home(uint64_t stored) const {
  // The hashes of short keys differ most in their high bits: mix them down before masking.
  constexpr uint64_t kMix = 0x9E3779B97F4A7C15;
  return static_cast<size_t>((stored * kMix) >> 17) & (slots_.size() - 1);
}

void InFlightKeys::Add(std::span<const KeyHash> keys) {
  if (keys.empty()) return;
  const MutexLock lock(mutex_);
  const size_t needed = (size_ + keys.size()) * 2;
  if (needed > slots_.size()) ResizeLocked(std::bit_ceil(std::max(needed, kLeastSlots)));
  for (const KeyHash& key : keys) InsertLocked(Stored(key.hash));
  size_ += keys.size();
}

void InFlightKeys::Remove(std::span<const KeyHash> keys) {
  if (keys.empty()) return;
  const MutexLock lock(mutex_);
  if (slots_.empty()) return;
  for (const KeyHash& key : keys) size_ -= EraseLocked(Stored(key.hash)) ? 1 : 0;
  // A burst of buffers in flight does not keep its table once they have landed.
  if (size_ == 0) {
    std::vector<uint64_t>().swap(slots_);
  } else if (slots_.size() > kLeastSlots && size_ * 8 < slots_.size()) {
    ResizeLocked(std::max(kLeastSlots, std::bit_ceil(size_ * 2)));
  }
}

bool InFlightKeys::AnyHeldTwice(std::span<const KeyHash> keys) const {
  const MutexLock lock(mutex_);
  if (slots_.empty()) return false;
  const size_t mask = slots_.size() - 1;
  for (const KeyHash& key : keys) {
    const uint64_t stored = Stored(key.hash);
    int seen = 0;
    for (size_t at = Home(stored); slots_[at] != 0; at = (at + 1) & mask) {
      if (slots_[at] == stored && ++seen == 2) return true;
    }
  }
  return false;
}

size_t InFlightKeys::size() const {
  const MutexLock lock(mutex_);
  return size_;
}

void InFlightKeys::InsertLocked(uint64_t stored) {
  const size_t mask = slots_.size() - 1;
  size_t at = Home(stored);
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = stored;
}

bool InFlightKeys::EraseLocked(uint64_t stored) {
  const size_t mask = slots_.size() - 1;
  size_t at = Home(stored);
  while (slots_[at] != stored) {
    if (slots_[at] == 0) return false;  // Never added: nothing to take out.
    at = (at + 1) & mask;
  }
  // The entries after it that would no longer be found past the hole move back into it.
  for (size_t next = (at + 1) & mask; slots_[next] != 0; next = (next + 1) & mask) {
    const size_t home = Home(slots_[next]);
    // Whether `home` lies cyclically in (at, next]: then the entry stays where it is.
    const bool stays = at <= next ? (at < home && home <= next) : (at < home || home <= next);
    if (stays) continue;
    slots_[at] = slots_[next];
    at = next;
  }
  slots_[at] = 0;
  return true;
}

void InFlightKeys::ResizeLocked(size_t slots) {
  std::vector<uint64_t> old = std::exchange(slots_, std::vector<uint64_t>(slots, 0));
  for (const uint64_t stored : old) {
    if (stored != 0) InsertLocked(stored);
  }
}

}  // namespace vorn::fs
