#pragma once

namespace vorn::fs {

class Listener;

// Lists the topics of a stream for a consumer.
class TopicListing {
 public:
  explicit TopicListing(Listener& listener) : listener_(listener) {}
  TopicListing(const TopicListing&) = delete;
  TopicListing& operator=(const TopicListing&) = delete;

 private:
  [[maybe_unused]] Listener& listener_;
};

}  // namespace vorn::fs
