#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"

namespace vorn::fs {

// A topic's full name is the stream path, one ':' and the topic name: /apps/s1:t1. The ':' that
// splits it is the first one after the last '/'. A topic name has 1 to kMaxTopicName bytes of ASCII
// letters, digits, '-', '.' and '_', and is neither "." nor "..".
inline constexpr size_t kMaxTopicName = 255;

struct TopicFullName {
  uint32_t stream_length = 0;  // The index of the ':'.
  uint32_t topic_length = 0;

  std::string_view stream(std::string_view full) const { return full.substr(0, stream_length); }
  std::string_view topic(std::string_view full) const {
    return full.substr(stream_length + 1, topic_length);
  }
};

// Splits a full name. EINVAL for a name that breaks the rules. With `bad_chars` given, a topic
// byte outside the allowed set sets it and is accepted; without it, such a byte is EINVAL.
Result<TopicFullName> CheckFullPathIsValid(std::string_view full, bool* bad_chars = nullptr);

// The rules of a topic name alone, for callers that take stream and topic apart.
bool IsValidTopicName(std::string_view topic);

}  // namespace vorn::fs
