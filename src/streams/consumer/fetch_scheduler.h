#pragma once

namespace vorn::fs {

class Listener;

// A consumer's fetch scheduling, fetch memory and unknown topics.
class FetchScheduler {
 public:
  explicit FetchScheduler(Listener& listener) : listener_(listener) {}
  FetchScheduler(const FetchScheduler&) = delete;
  FetchScheduler& operator=(const FetchScheduler&) = delete;

 private:
  [[maybe_unused]] Listener& listener_;
};

}  // namespace vorn::fs
