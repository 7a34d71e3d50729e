/*
 * Splits full topic names and checks bare ones; both functions share one length test and one
 * character set, so they agree on what a topic name is.
 */
#include "streams/core/topic_full_name.h"

#include <cerrno>

namespace vorn::fs {
namespace {

bool IsTopicChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool GoodTopicLength(std::string_view topic) {
  return !topic.empty() && topic.size() <= kMaxTopicName && topic != "." && topic != "..";
}

}  // namespace

Result<TopicFullName> CheckFullPathIsValid(std::string_view full, bool* bad_chars) {
  if (bad_chars != nullptr) *bad_chars = false;
  if (full.size() <= 1 || full[0] != '/') return Status(EINVAL);
  const size_t slash = full.rfind('/');
  // Searching from the last slash lets directories contain colons: /a:b/s:t splits into /a:b/s and
  // t.
  const size_t colon = full.find(':', slash);
  // A colon right after the slash would leave the stream without a name.
  if (colon == std::string_view::npos || colon == slash + 1) return Status(EINVAL);
  const std::string_view topic = full.substr(colon + 1);
  if (!GoodTopicLength(topic)) return Status(EINVAL);
  for (const char c : topic) {
    if (IsTopicChar(c)) continue;
    // One bad byte settles the flag; the length rules above stay EINVAL even when `bad_chars` is
    // given.
    if (bad_chars == nullptr) return Status(EINVAL);
    *bad_chars = true;
    break;
  }
  return TopicFullName{.stream_length = static_cast<uint32_t>(colon),
                       .topic_length = static_cast<uint32_t>(topic.size())};
}

bool IsValidTopicName(std::string_view topic) {
  if (!GoodTopicLength(topic)) return false;
  for (const char c : topic) {
    if (!IsTopicChar(c)) return false;
  }
  return true;
}

}  // namespace vorn::fs
