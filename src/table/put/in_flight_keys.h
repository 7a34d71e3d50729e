#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dispatch/mutex.h"

namespace vorn::fs {

// A distinct key of a buffer's sorted rows: its hash, and the first row of it.
struct KeyHash {
  uint64_t hash;
  size_t row;
};

// The 64-bit hashes of the keys of a table's buffers in flight, each buffer's distinct keys once,
// counted together: a buffer whose hashes are all held once, by itself, shares no key with any
// other buffer in flight and need not look at them one by one. Equal hashes of different keys
// only send it the long way, which compares the keys.
//
// Shards of open-addressed tables of hashes with linear probing, a hash entered as often as it is
// added; each grows to keep at most half its slots taken and shrinks when little is left. The
// shards have locks of their own, so that the flushes of two tablets seldom wait for each other.
// Thread-safe; a shard's lock is taken last and held for its share of one call.
class InFlightKeys {
 public:
  void Add(std::span<const KeyHash> keys);
  // Takes out one entry of each hash, which must have been added.
  void Remove(std::span<const KeyHash> keys);
  // Whether any of `keys`, already added, is held more than once.
  bool AnyHeldTwice(std::span<const KeyHash> keys);

  size_t size() const;

 private:
  static constexpr size_t kShardBits = 4;
  static constexpr size_t kLeastSlots = 256;

  struct Shard {
    mutable Mutex mutex;          // Also for size() of a const index.
    std::vector<uint64_t> slots;  // Guarded by mutex; a power of two long, or empty.
    size_t size = 0;              // Guarded by mutex.

    size_t Home(uint64_t stored) const;
    void Insert(uint64_t stored);
    bool Erase(uint64_t stored);
    bool HeldTwice(uint64_t stored) const;
    void Resize(size_t count);
  };

  // 0 marks a free slot, so that a hash of 0 is held as 1.
  static uint64_t Stored(uint64_t hash) { return hash != 0 ? hash : 1; }
  static size_t ShardOf(uint64_t stored);
  // The stored hashes of `keys`, grouped by shard: shard s's lie in [from[s], from[s + 1]).
  struct Grouped {
    std::vector<uint64_t> hashes;
    std::array<size_t, (1 << kShardBits) + 1> from{};
  };
  static const Grouped& Group(std::span<const KeyHash> keys);
  // Runs `step` on each shard that has a share of `grouped`, with that shard's lock and its share,
  // until a step returns true; whether one did.
  template <typename Step>
  bool EachShard(const Grouped& grouped, Step step);

  std::array<Shard, 1 << kShardBits> shards_;
};

}  // namespace vorn::fs
