#pragma once

namespace vorn::fs {

class Listener;

// A consumer's poll and its wake-up.
class Poller {
 public:
  explicit Poller(Listener& listener) : listener_(listener) {}
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

 private:
  [[maybe_unused]] Listener& listener_;
};

}  // namespace vorn::fs
