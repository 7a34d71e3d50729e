#pragma once

#include <array>
#include <cstdint>

#include "base/clock.h"
#include "rpc/work_area.h"

namespace vorn::fs {

// Times out the work of one RPC instance, to the nearest tick. RPC thread only.
class CallTimer {
 public:
  static constexpr Millis kTick{100};

  uint64_t tick() const { return tick_; }

  // Ticks from now on.
  void StartCallTimer();

  // Starts, or starts again, the time of `work`: its own time-out, or else the process's. Work that
  // is exempt, itself or through its binding, is left alone. Completing it stops the time.
  void RememberWA(RpcWorkArea& work);

  // One tick.
  void RunCallTimer();

  // One more tick, 100 ms from now, beside the regular ones.
  void KickTimer();

 private:
  using Slot = WorkList<&RpcWorkArea::timer_hook>;

  Slot& SlotOf(uint64_t tick) { return wheel_[tick % wheel_.size()]; }

  uint64_t tick_ = 0;
  std::array<Slot, 3000> wheel_;
};

}  // namespace vorn::fs
