#pragma once

namespace vorn::fs {

class Listener;

// A consumer's heartbeats to the meta servers of its streams.
class HeartbeatWork {
 public:
  explicit HeartbeatWork(Listener& listener) : listener_(listener) {}
  HeartbeatWork(const HeartbeatWork&) = delete;
  HeartbeatWork& operator=(const HeartbeatWork&) = delete;

 private:
  [[maybe_unused]] Listener& listener_;
};

}  // namespace vorn::fs
