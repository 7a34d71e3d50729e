#include "rpc/call_timer.h"

#include <algorithm>

#include "dispatch/global_dispatch.h"
#include "rpc/binding/channel.h"
#include "rpc/rpc_binding.h"

namespace vorn::fs {

void CallTimer::StartCallTimer() {
  GlobalDispatch::AddTimed(kTick, [this] {
    StartCallTimer();
    RunCallTimer();
  });
}

void CallTimer::KickTimer() {
  GlobalDispatch::AddTimed(kTick, [this] { RunCallTimer(); });
}

void CallTimer::RememberWA(RpcWorkArea& work) {
  work.timer_hook.unlink();
  if (work.ids.no_timeout || work.binding->channel().peer().do_not_timeout) {
    return;
  }
  const Millis timeout = work.options.timeout.value_or(Seconds(RpcBinding::timeoutSeconds_.load()));
  work.deadline_tick = tick_ + std::max(timeout, Millis(0)) / kTick;
  SlotOf(work.deadline_tick).push_back(work);
}

void CallTimer::RunCallTimer() {
  const uint64_t ending = tick_++;

  // One time-out may close a connection and so complete others of this slot.
  Slot candidates;
  candidates.swap(SlotOf(ending));
  while (!candidates.empty()) {
    RpcWorkArea& work = candidates.front();
    candidates.pop_front();
    if (work.deadline_tick <= ending) {
      work.binding->channel().TimeoutCall(work);
    } else {
      SlotOf(ending).push_back(work);  // due in a later turn of the wheel
    }
  }
}

}  // namespace vorn::fs
