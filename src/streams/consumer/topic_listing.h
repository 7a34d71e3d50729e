#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::fs {

class Listener;
struct ScanOptions;

// Lists the topics of a stream with their partition counts, in row-key order, deleted topics
// included: all of them, or those whose names match a pattern ("/stream:pattern").
class TopicListing {
 public:
  explicit TopicListing(Listener& listener) : listener_(listener) {}
  TopicListing(const TopicListing&) = delete;
  TopicListing& operator=(const TopicListing&) = delete;

  // Without a lock. No name is the default stream, a name without '/' a topic pattern of it.
  // EINVAL for a name that cannot be resolved, EIO for a topic row that does not decode, else what
  // the open or the reads answered. The lists (full names "/stream:topic" and partition counts)
  // are empty unless the result is 0.
  int GetTopicsFromStream(std::optional<std::string_view> name, std::vector<std::string>* fullNames,
                          std::vector<int32_t>* partitionCounts);

 private:
  Listener& listener_;
};

// Makes the scan pass only rows whose keys match `pattern` and, when one is given and not empty,
// do not match `exclusionPattern`.
void SetRegexFilter(ScanOptions* options, std::string_view pattern,
                    std::optional<std::string_view> exclusionPattern);

// The row-key pattern of the topic-metadata rows whose topic names match `topicPattern`.
std::string TopicMetaKeyPattern(std::string_view topicPattern);

}  // namespace vorn::fs
