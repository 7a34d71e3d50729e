#pragma once

namespace vorn::fs {

class Listener;

// A consumer's commits, to cursor rows or to memory, and its auto-commit pass.
class Commits {
 public:
  explicit Commits(Listener& listener) : listener_(listener) {}
  Commits(const Commits&) = delete;
  Commits& operator=(const Commits&) = delete;

 private:
  [[maybe_unused]] Listener& listener_;
};

}  // namespace vorn::fs
