#pragma once

namespace vorn::fs {

class Listener;

// A consumer's positions, committed cursors and seek.
class Positions {
 public:
  explicit Positions(Listener& listener) : listener_(listener) {}
  Positions(const Positions&) = delete;
  Positions& operator=(const Positions&) = delete;

 private:
  [[maybe_unused]] Listener& listener_;
};

}  // namespace vorn::fs
