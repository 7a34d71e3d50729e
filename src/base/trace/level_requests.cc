/*
 * Lets requests left in shared memory change the module levels: when `changed` is set, Serve
 * applies them if `apply` is set too, shows the resulting levels and clears `changed`.
 */
#include "base/trace/level_requests.h"

#include <optional>

#include "base/trace.h"

namespace vorn::fs {
namespace {

std::optional<TraceLevel> TakeRequest(std::atomic<int32_t>& request) {
  const int32_t level = request;
  if (level < 0 || level > static_cast<int32_t>(TraceLevel::kDefault)) return std::nullopt;
  request = LevelRequestBlock::kNoRequest;
  return static_cast<TraceLevel>(level);
}

}  // namespace

void LevelRequestBlock::Reset() {
  changed = 0;
  for (std::atomic<int32_t>& request : requests) request = kNoRequest;
}

void LevelRequestBlock::Serve() {
  if (changed == 0) return;

  if (apply.exchange(0) != 0) {
    const std::optional<TraceLevel> forAll = TakeRequest(requests[kModuleCount]);
    for (size_t id = 0; id < kModuleCount; ++id) {
      // Taken even when the request for all modules wins, so that it does not linger and take
      // effect in a later round.
      const std::optional<TraceLevel> own = TakeRequest(requests[id]);
      if (forAll || own) SetModuleLevel(static_cast<Module>(id), forAll ? *forAll : *own);
    }
  }
  Mirror();
  changed = 0;
}

void LevelRequestBlock::Mirror() {
  for (size_t id = 0; id < kModuleCount; ++id) {
    levels[id] = static_cast<int32_t>(GetModuleLevel(static_cast<Module>(id)));
  }
}

}  // namespace vorn::fs
