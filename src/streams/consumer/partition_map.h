#pragma once

namespace vorn::fs {

class Listener;

// A consumer's partition subscription map and fetcher placement.
class PartitionMap {
 public:
  explicit PartitionMap(Listener& listener) : listener_(listener) {}
  PartitionMap(const PartitionMap&) = delete;
  PartitionMap& operator=(const PartitionMap&) = delete;

 private:
  [[maybe_unused]] Listener& listener_;
};

}  // namespace vorn::fs
