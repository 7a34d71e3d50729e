#pragma once

namespace vorn::fs {

class Listener;

// A consumer's topic refreshers and its periodic metadata refresh.
class TopicRefreshers {
 public:
  explicit TopicRefreshers(Listener& listener) : listener_(listener) {}
  TopicRefreshers(const TopicRefreshers&) = delete;
  TopicRefreshers& operator=(const TopicRefreshers&) = delete;

 private:
  [[maybe_unused]] Listener& listener_;
};

}  // namespace vorn::fs
