#pragma once

namespace vorn::fs {

class Listener;

// A consumer's per-stream queues of subscription work.
class SubscriptionWorkQueue {
 public:
  explicit SubscriptionWorkQueue(Listener& listener) : listener_(listener) {}
  SubscriptionWorkQueue(const SubscriptionWorkQueue&) = delete;
  SubscriptionWorkQueue& operator=(const SubscriptionWorkQueue&) = delete;

 private:
  [[maybe_unused]] Listener& listener_;
};

}  // namespace vorn::fs
