/*
 * Keeps faults in the order they were added and gives a request the one from the oldest entry that
 * fits, counting that entry down. Fixed faults and holds are turned into choosers first, so taking
 * one follows a single path.
 */
#include "standin/net/fault_script.h"

#include <algorithm>

namespace vorn::standin {

void FaultScript::Add(Match match, Fault fault, size_t times) {
  Chooser same_every_time = [fault = std::move(fault)](const Request&) { return fault; };
  Add(std::move(match), std::move(same_every_time), times);
}

void FaultScript::Add(Match match, Chooser choose, size_t times) {
  if (times == 0) return;
  std::lock_guard lock(mutex_);
  entries_.push_back({std::move(match), std::make_shared<Chooser>(std::move(choose)), times});
  empty_ = false;
}

std::shared_ptr<HeldReplies> FaultScript::Hold(Match match, size_t times) {
  auto held = std::make_shared<HeldReplies>();
  Add(std::move(match), Fault().HoldIn(held), times);
  return held;
}

void FaultScript::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  empty_ = true;
}

Fault FaultScript::Take(const Request& request) {
  const auto choose = empty_ ? nullptr : TakeChooser(request);
  // Runs after the lock is released, so a chooser may itself add to the script. The shared pointer
  // keeps it alive even if its entry has been erased.
  return choose != nullptr ? (*choose)(request) : Fault();
}

std::shared_ptr<const FaultScript::Chooser> FaultScript::TakeChooser(const Request& request) {
  std::lock_guard lock(mutex_);
  const auto entry =
      std::ranges::find_if(entries_, [&](const Entry& each) { return each.match.Fits(request); });
  if (entry == entries_.end()) return nullptr;

  auto choose = entry->choose;
  // With times at 2, the first request leaves 1 and the second reaches 0 and erases the entry. An
  // entry of kAlways is not counted.
  if (entry->times != kAlways && --entry->times == 0) entries_.erase(entry);
  empty_ = entries_.empty();
  return choose;
}

}  // namespace vorn::standin
