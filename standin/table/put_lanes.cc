#include "standin/table/put_lanes.h"

namespace vorn::standin::table {

void PutLanes::Lane::Post(std::function<void()> put) {
  waiting_.fetch_add(1, std::memory_order_acq_rel);
  thread_.Post([this, put = std::move(put)] {
    put();
    waiting_.fetch_sub(1, std::memory_order_acq_rel);
  });
}

PutLanes::PutLanes() {
  for (std::unique_ptr<Lane>& lane : lanes_) lane = std::make_unique<Lane>("standin-put");
}

PutLanes::Lane* PutLanes::For(const fs::Fid& tablet, int rows) {
  Lane* lane = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto [at, made] = lane_of_.try_emplace({tablet.cid, tablet.cinum}, next_);
    if (made) next_ = (next_ + 1) % kLanes;
    lane = lanes_[at->second].get();
  }
  // A small put may go in place only while nothing of its lane waits: one of its connection's
  // before it might.
  return rows < kLaneRows && lane->idle() ? nullptr : lane;
}

}  // namespace vorn::standin::table
