#include "cldb/cldb_list.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/random.h"
#include "base/trace.h"
#include "cldb/cache_settings.h"
#include "cldb/cldb_call.h"

namespace vorn::fs {
namespace {

// The end of `slots` if there is none.
template <typename Slot>
auto FindBinding(std::span<Slot> slots, const RpcBinding* binding) {
  if (binding == nullptr) return slots.end();
  return std::ranges::find(slots, binding, &CldbList::Slot::binding);
}

}  // namespace

bool CldbList::Slot::IsInvalid(int64_t now_ms) const {
  // Unsigned, so that a mark from before the clock was set back counts as old.
  return invalTime != 0 && static_cast<uint64_t>(now_ms - invalTime) < kInvalidForMs;
}

size_t& CldbList::Cursor(CldbTarget target) {
  if (target == CldbTarget::kCurrent) return curCldb_;
  if (!masterCldbIdx_) masterCldbIdx_ = curCldb_;
  return *masterCldbIdx_;
}

RpcBinding* CldbList::Get(CldbTarget target) {
  const size_t index = Cursor(target);
  return index < size() ? slots_[index].binding : nullptr;
}

bool CldbList::Contains(const RpcBinding* binding) const {
  const std::span all(slots_);
  return FindBinding(all, binding) != all.end();
}

int CldbList::NextHostIndex() const {
  int next = 0;
  for (const Slot& slot : slots_) next = std::max(next, slot.hostIdx + 1);
  return next;
}

bool CldbList::Advance(CldbTarget target, const RpcBinding* failed, bool mark_invalid) {
  if (slots_.empty()) return false;
  size_t& cursor = Cursor(target);
  if (slots_[cursor].binding != failed) return true;
  if (mark_invalid) UpdateCldbInvalidDataWithIndex(cursor);

  const int64_t now_ms = Clock::WallMs();
  for (size_t step = 0; step < size(); ++step) {
    cursor = (cursor + 1) % size();
    const Slot& slot = slots_[cursor];
    if (slot.IsInvalid(now_ms)) {
      VORN_DEBUG(Cidcache, "CLDB binding: %s is invalid ", PeerName{slot.binding});
    } else if (slot.binding != nullptr) {
      VORN_DEBUG(Cidcache, "Found valid cldb binding: %s", PeerName{slot.binding});
      return true;
    }
  }
  return false;
}

void CldbList::UpdateCldbInvalidDataWithIndex(size_t index) {
  const int64_t now_ms = Clock::WallMs();
  for (Slot& slot : slots_) {
    if (slot.hostIdx != slots_[index].hostIdx) continue;
    VORN_DEBUG(Cidcache, "Invalidating CLDB binding: %s", PeerName{slot.binding});
    slot.invalTime = now_ms;
  }
}

void CldbList::Reset(std::vector<Slot> slots) {
  slots_ = std::move(slots);
  curCldb_ = 0;
  masterCldbIdx_.reset();
}

void CldbList::Append(Slot slot) {
  std::vector<Slot> longer = slots_;
  longer.push_back(slot);
  Reset(std::move(longer));
}

void CldbList::MoveToEnd(std::span<RpcBinding* const> unreachable) {
  size_t front = 0;
  size_t end = size();
  while (front + 1 < end) {
    if (std::ranges::find(unreachable, slots_[end - 1].binding) != unreachable.end()) {
      --end;
    } else {
      std::swap(slots_[front++], slots_[end - 1]);
    }
  }
}

std::vector<RpcBinding*> CldbList::Replace(std::vector<Slot> slots, size_t active) {
  const RpcBinding* const in_use = Get(CldbTarget::kCurrent);
  std::vector<RpcBinding*> passed_over;
  std::span<Slot> untried = std::span(slots).first(active);
  for (const Slot& old : std::span(slots_).first(curCldb_)) {
    const auto found = FindBinding(untried, old.binding);
    if (found == untried.end()) continue;
    passed_over.push_back(old.binding);
    std::swap(*found, untried.back());
    untried = untried.first(untried.size() - 1);
  }
  const size_t num_untried = untried.size();
  Reset(std::move(slots));
  Shuffle(num_untried, active, in_use);
  return passed_over;
}

void CldbList::Shuffle(size_t untried, size_t active, const RpcBinding* keep_first) {
  if (!shuffleCldbBindings) {
    VORN_DEBUG(Cidcache, "Shuffling cldb bindings disabled");
    return;
  }
  const std::span<Slot> reachable = std::span(slots_).first(active);
  shuffleCldbList(reachable.first(untried));
  shuffleCldbList(std::span(slots_).subspan(active));
  if (const auto kept = FindBinding(reachable, keep_first); kept != reachable.end()) {
    std::swap(*kept, reachable.front());
  }
}

void shuffleCldbList(std::span<CldbList::Slot> slots) {
  if (shuffleCldbBindings) std::shuffle(slots.begin(), slots.end(), RandomBits());
}

}  // namespace vorn::fs
