#pragma once

namespace vorn::fs {

class Listener;

// A consumer's group joins and group listing.
class GroupJoin {
 public:
  explicit GroupJoin(Listener& listener) : listener_(listener) {}
  GroupJoin(const GroupJoin&) = delete;
  GroupJoin& operator=(const GroupJoin&) = delete;

 private:
  [[maybe_unused]] Listener& listener_;
};

}  // namespace vorn::fs
