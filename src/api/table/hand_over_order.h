#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/fid.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"

namespace vorn::db {

// The order in which the normal pool's workers hand rows of one key to the put buffers. Workers
// take a burst of sends in the order queued but may hand the rows over in another: a second row
// of a key could then reach a buffer that is flushed before the one that takes the first, and
// land before it. So every put or delete that a worker takes draws a ticket for its table and
// key, in the order taken, and its row is handed over only once every earlier ticket of that key
// has been given back. A worker only waits for rows taken before its own, each of which is handed
// over without waiting for a later one, so the waits cannot go round in a circle.
//
// Keys are told apart by a hash: two keys that share one only wait for each other needlessly.
// The tickets out are kept in shards by that hash, each with its own lock, so that workers that
// take, wait for and give back tickets of different keys rarely meet; a shard holds the few
// tickets of its keys that are out, in a list that keeps its room. Any thread; a ticket is drawn
// under the pool's lock and never waits.
class HandOverOrder {
 public:
  static HandOverOrder& Get();

  // The hash of a row key of the table of `table`.
  static uint64_t KeyOf(const vorn::fs::Fid& table, std::string_view key);

  // A ticket of `key`, above every one drawn before.
  uint64_t Take(uint64_t key);
  // Waits until no ticket of `key` below `first` is out: those of a worker's own run, from
  // `first` on, go over together.
  void WaitForEarlier(uint64_t key, uint64_t first);
  // Gives a ticket back; once more changes nothing.
  void GiveBack(uint64_t key, uint64_t ticket);

 private:
  struct Out {
    uint64_t key;
    uint64_t ticket;
  };
  struct alignas(64) Shard {
    vorn::fs::Mutex mutex;
    vorn::fs::Condition returned;
    std::vector<Out> out;  // In no order. Guarded by mutex.
  };
  static constexpr size_t kShards = 64;

  Shard& ShardOf(uint64_t key) { return shards_[(key ^ (key >> 32)) % kShards]; }

  std::array<Shard, kShards> shards_;
  std::atomic<uint64_t> next_ = 1;
};

}  // namespace vorn::db
