/*
 * Keeps rows of one key in ticket order: Take lists a ticket in the key's shard, WaitForEarlier
 * sleeps there until no smaller one of that key is listed, and GiveBack unlists one and wakes the
 * sleepers. A ticket that is not given back holds up the later ones of its key for good.
 */
#include "api/table/hand_over_order.h"

#include <algorithm>
#include <functional>

namespace vorn::db {

HandOverOrder& HandOverOrder::Get() {
  static HandOverOrder* const order = new HandOverOrder;  // Workers use it up to the exit.
  return *order;
}

uint64_t HandOverOrder::KeyOf(const vorn::fs::Fid& table, std::string_view key) {
  constexpr uint64_t kMix = 0x9E3779B97F4A7C15;
  const uint64_t id = (uint64_t{table.cid} << 32 | table.cinum) * kMix;
  return std::hash<std::string_view>{}(key) ^ (id + (id >> 29));
}

uint64_t HandOverOrder::Take(uint64_t key) {
  Shard& shard = ShardOf(key);
  const vorn::fs::MutexLock lock(shard.mutex);
  // Drawn under the shard's lock, so that a ticket of the key is out before a later one is.
  const uint64_t ticket = next_.fetch_add(1, std::memory_order_relaxed);
  shard.out.push_back({key, ticket});
  return ticket;
}

void HandOverOrder::WaitForEarlier(uint64_t key, uint64_t first) {
  Shard& shard = ShardOf(key);
  vorn::fs::MutexLock lock(shard.mutex);
  shard.returned.Wait(lock, [&] {
    return std::none_of(shard.out.begin(), shard.out.end(),
                        [&](const Out& out) { return out.key == key && out.ticket < first; });
  });
}

void HandOverOrder::GiveBack(uint64_t key, uint64_t ticket) {
  Shard& shard = ShardOf(key);
  {
    const vorn::fs::MutexLock lock(shard.mutex);
    const auto it = std::find_if(shard.out.begin(), shard.out.end(), [&](const Out& out) {
      return out.key == key && out.ticket == ticket;
    });
    if (it == shard.out.end()) return;
    *it = shard.out.back();
    shard.out.pop_back();
  }
  // The waiters of all the shard's keys share this condition, so waking just one could pick a
  // waiter whose key did not change.
  shard.returned.NotifyAll();
}

}  // namespace vorn::db
