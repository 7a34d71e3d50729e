#pragma once

#include <string>
#include <string_view>

namespace vorn::fs {

class Listener;

// A pattern over the topic names of one stream: the normalised pattern text "/stream:pattern", its
// stream and topic-pattern parts, and the row-key pattern of the topic-metadata rows it matches.
struct RegexSubscription {
  std::string text;
  std::string_view stream;
  std::string_view topicPattern;
  std::string rowKeyPattern;
};

// A consumer's subscriptions by topic list, pattern and assignment.
class Subscriptions {
 public:
  explicit Subscriptions(Listener& listener) : listener_(listener) {}
  Subscriptions(const Subscriptions&) = delete;
  Subscriptions& operator=(const Subscriptions&) = delete;

 private:
  [[maybe_unused]] Listener& listener_;
};

}  // namespace vorn::fs
