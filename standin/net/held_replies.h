#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace vorn::standin {

// Replies whose requests have been carried out and which wait for the test's word. Their
// connections go on serving meanwhile. Any thread may use it. A release writes on the calling
// thread, so the client must be reading.
class HeldReplies {
 public:
  // Waits until `count` replies are held. False if they do not come.
  [[nodiscard]] bool Await(size_t count = 1) const;
  size_t size() const;

  // Both send all that are held, and hold no more from then on.
  void Release();
  void ReleaseNewestFirst();

  // Sends the oldest reply only. False when none is held.
  bool ReleaseOne();

  void Add(std::function<void()> send);

 private:
  std::deque<std::function<void()>> Open();

  mutable std::mutex mutex_;  // Guards all that follows.
  mutable std::condition_variable grown_;
  std::deque<std::function<void()>> held_;
  bool open_ = false;
};

}  // namespace vorn::standin
