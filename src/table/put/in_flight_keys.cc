#include "table/put/in_flight_keys.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace vorn::fs {
namespace {

// The hashes of short keys differ most in their high bits: mixed, any bits serve.
constexpr uint64_t kMix = 0x9E3779B97F4A7C15;

}  // namespace

size_t InFlightKeys::ShardOf(uint64_t stored) {
  return static_cast<size_t>((stored * kMix) >> (64 - kShardBits));
}

const InFlightKeys::Grouped& InFlightKeys::Group(std::span<const KeyHash> keys) {
  // A work area of the calling thread: a flush groups its keys three times.
  thread_local Grouped grouped;
  grouped.from.fill(0);
  for (const KeyHash& key : keys) ++grouped.from[ShardOf(Stored(key.hash)) + 1];
  for (size_t s = 1; s < grouped.from.size(); ++s) grouped.from[s] += grouped.from[s - 1];
  grouped.hashes.resize(keys.size());
  std::array<size_t, 1 << kShardBits> next;
  std::copy_n(grouped.from.begin(), next.size(), next.begin());
  for (const KeyHash& key : keys) {
    const uint64_t stored = Stored(key.hash);
    grouped.hashes[next[ShardOf(stored)]++] = stored;
  }
  return grouped;
}

template <typename Step>
bool InFlightKeys::EachShard(const Grouped& grouped, Step step) {
  for (size_t s = 0; s < shards_.size(); ++s) {
    const size_t from = grouped.from[s];
    const size_t to = grouped.from[s + 1];
    if (from == to) continue;
    Shard& shard = shards_[s];
    const MutexLock lock(shard.mutex);
    if (step(shard, std::span(grouped.hashes).subspan(from, to - from))) return true;
  }
  return false;
}

void InFlightKeys::Add(std::span<const KeyHash> keys) {
  if (keys.empty()) return;
  EachShard(Group(keys), [](Shard& shard, std::span<const uint64_t> hashes) {
    const size_t needed = (shard.size + hashes.size()) * 2;
    if (needed > shard.slots.size()) shard.Resize(std::bit_ceil(std::max(needed, kLeastSlots)));
    for (const uint64_t stored : hashes) shard.Insert(stored);
    shard.size += hashes.size();
    return false;
  });
}

void InFlightKeys::Remove(std::span<const KeyHash> keys) {
  if (keys.empty()) return;
  EachShard(Group(keys), [](Shard& shard, std::span<const uint64_t> hashes) {
    if (shard.slots.empty()) return false;
    for (const uint64_t stored : hashes) shard.size -= shard.Erase(stored) ? 1 : 0;
    // A burst of buffers in flight does not keep its table once they have landed.
    if (shard.size == 0) {
      std::vector<uint64_t>().swap(shard.slots);
    } else if (shard.slots.size() > kLeastSlots && shard.size * 8 < shard.slots.size()) {
      shard.Resize(std::max(kLeastSlots, std::bit_ceil(shard.size * 2)));
    }
    return false;
  });
}

bool InFlightKeys::AnyHeldTwice(std::span<const KeyHash> keys) {
  if (keys.empty()) return false;
  return EachShard(Group(keys), [](const Shard& shard, std::span<const uint64_t> hashes) {
    return std::ranges::any_of(hashes, [&](uint64_t stored) { return shard.HeldTwice(stored); });
  });
}

size_t InFlightKeys::size() const {
  size_t total = 0;
  for (const Shard& shard : shards_) {
    const MutexLock lock(shard.mutex);
    total += shard.size;
  }
  return total;
}

size_t InFlightKeys::Shard::Home(uint64_t stored) const {
  return static_cast<size_t>((stored * kMix) >> 17) & (slots.size() - 1);
}

void InFlightKeys::Shard::Insert(uint64_t stored) {
  const size_t mask = slots.size() - 1;
  size_t at = Home(stored);
  while (slots[at] != 0) at = (at + 1) & mask;
  slots[at] = stored;
}

bool InFlightKeys::Shard::Erase(uint64_t stored) {
  const size_t mask = slots.size() - 1;
  size_t at = Home(stored);
  while (slots[at] != stored) {
    if (slots[at] == 0) return false;  // Never added: nothing to take out.
    at = (at + 1) & mask;
  }
  // The entries after it that would no longer be found past the hole move back into it.
  for (size_t next = (at + 1) & mask; slots[next] != 0; next = (next + 1) & mask) {
    const size_t home = Home(slots[next]);
    // Whether `home` lies cyclically in (at, next]: then the entry stays where it is.
    const bool stays = at <= next ? (at < home && home <= next) : (at < home || home <= next);
    if (stays) continue;
    slots[at] = slots[next];
    at = next;
  }
  slots[at] = 0;
  return true;
}

bool InFlightKeys::Shard::HeldTwice(uint64_t stored) const {
  if (slots.empty()) return false;
  const size_t mask = slots.size() - 1;
  int seen = 0;
  for (size_t at = Home(stored); slots[at] != 0; at = (at + 1) & mask) {
    if (slots[at] == stored && ++seen == 2) return true;
  }
  return false;
}

void InFlightKeys::Shard::Resize(size_t count) {
  std::vector<uint64_t> old = std::exchange(slots, std::vector<uint64_t>(count, 0));
  for (const uint64_t stored : old) {
    if (stored != 0) Insert(stored);
  }
}

}  // namespace vorn::fs
