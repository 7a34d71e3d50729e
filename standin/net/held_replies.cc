/*
 * Queues send functions under a lock and calls them outside it, so a slow send does not keep
 * others from adding replies. Release and ReleaseNewestFirst open the holder for good, after which
 * Add sends at once on its caller's thread; ReleaseOne leaves it closed.
 */
#include "standin/net/held_replies.h"

#include <ranges>
#include <utility>

#include "standin/net/patience.h"

namespace vorn::standin {

bool HeldReplies::Await(size_t count) const {
  std::unique_lock lock(mutex_);
  return grown_.wait_for(lock, kPatience, [&] { return held_.size() >= count; });
}

size_t HeldReplies::size() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

void HeldReplies::Release() {
  for (const auto& send : Open()) {
    send();
  }
}

void HeldReplies::ReleaseNewestFirst() {
  const auto held = Open();
  for (const auto& send : std::views::reverse(held)) {
    send();
  }
}

bool HeldReplies::ReleaseOne() {
  std::unique_lock lock(mutex_);
  if (held_.empty()) return false;
  // Taken out under the lock, so two callers cannot send the same reply.
  const auto send = std::move(held_.front());
  held_.pop_front();
  lock.unlock();
  send();
  return true;
}

void HeldReplies::Add(std::function<void()> send) {
  std::unique_lock lock(mutex_);
  if (open_) {
    lock.unlock();
    send();
    return;
  }
  held_.push_back(std::move(send));
  grown_.notify_all();
}

std::deque<std::function<void()>> HeldReplies::Open() {
  std::lock_guard lock(mutex_);
  // Opening and emptying in one locked step leaves no reply behind in the queue. One added during
  // the release may overtake those still being sent.
  open_ = true;
  return std::exchange(held_, {});
}

}  // namespace vorn::standin
