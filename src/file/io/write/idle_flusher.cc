/*
 * Runs two due lists from one thread that wakes every second: write buffers first, then deferred
 * updates. If the thread did not start, both kinds of request are turned down, and the caller gets
 * no ticket.
 */
#include "file/io/write/idle_flusher.h"

#include <utility>

#include "base/clock.h"
#include "base/trace.h"
#include "client/process_settings.h"

namespace vorn::fs {
namespace {

// The last pass may be nearly a second ago, so this waits for at least three.
constexpr int64_t kPassesUntilDeferredUpdate = 4;

}  // namespace

IdleFlusherList::IdleFlusherList(VorClient&) : last_pass_sec_(Clock::NowSeconds()) {
  started_ = thread_.Start("vorn-idle-flush", Seconds(1), [this] { RunIdleFlusher(); }).ok();
  if (started_) {
    VORN_DEBUG(Client, "Idle flusher started!");
  } else {
    VORN_DEBUG(Client, "Error while staring idle flusher");
  }
}

std::optional<DueList::Ticket> IdleFlusherList::Append(Task flush) {
  const VorClientInitParams& params = Settings().params;
  if (!started_ || !params.idleFlusherEnabled) return std::nullopt;
  return buffers_.Append(Clock::NowSeconds() + params.idleFlusherTimeout, std::move(flush));
}

std::optional<DueList::Ticket> IdleFlusherList::Defer(Task update) {
  if (!started_) return std::nullopt;
  // Counts from the last pass, not from now. After a pass at second 100, an update asked for at
  // 100.9 is due at 104, about 3.1 seconds later.
  return deferred_.Append(last_pass_sec_ + kPassesUntilDeferredUpdate, std::move(update));
}

void IdleFlusherList::RunIdleFlusher() {
  const int64_t now = Clock::NowSeconds();
  // Stored before the tasks run, so an update deferred by one of them falls due in a later pass
  // and cannot prolong this one.
  last_pass_sec_ = now;
  buffers_.RunDue(now);
  deferred_.RunDue(now);
}

}  // namespace vorn::fs
