/*
 * Keeps the calling thread's lanes in a small array packed from the front: Keep and Drop shift the
 * entries so that no gap opens, which lets Find stop at the first null.
 */
#include "table/put/put_lane.h"

#include <algorithm>

namespace vorn::fs {

LaneCache& LaneCache::Mine() {
  static thread_local LaneCache cache;
  return cache;
}

PutLane* LaneCache::Find(const void* owner, uint32_t uid, std::string_view key) const {
  for (const std::shared_ptr<PutLane>& lane : lanes_) {
    if (lane == nullptr) break;
    if (lane->owner == owner && lane->uid == uid && lane->Holds(key)) return lane.get();
  }
  return nullptr;
}

void LaneCache::Keep(std::shared_ptr<PutLane> lane) {
  // With all eight slots taken, the shift overwrites the last lane and so gives up the cache's
  // hold on it.
  std::shift_right(lanes_.begin(), lanes_.end(), 1);
  lanes_.front() = std::move(lane);
}

void LaneCache::Drop(const PutLane* lane) {
  const auto found = std::ranges::find_if(
      lanes_, [&](const std::shared_ptr<PutLane>& kept) { return kept.get() == lane; });
  if (found == lanes_.end()) return;
  std::shift_left(found, lanes_.end(), 1);
  lanes_.back().reset();
}

}  // namespace vorn::fs
