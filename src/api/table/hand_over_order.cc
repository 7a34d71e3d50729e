#include "api/table/hand_over_order.h"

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
  const vorn::fs::MutexLock lock(mutex_);
  const uint64_t ticket = next_++;
  out_.emplace(key, ticket);
  return ticket;
}

void HandOverOrder::WaitForEarlier(uint64_t key, uint64_t first) {
  vorn::fs::MutexLock lock(mutex_);
  returned_.Wait(lock, [&] {
    const auto oldest = out_.lower_bound({key, 0});
    return oldest == out_.end() || oldest->first != key || oldest->second >= first;
  });
}

void HandOverOrder::GiveBack(uint64_t key, uint64_t ticket) {
  {
    const vorn::fs::MutexLock lock(mutex_);
    if (out_.erase({key, ticket}) == 0) return;
  }
  returned_.NotifyAll();
}

}  // namespace vorn::db
