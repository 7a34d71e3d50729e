#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "streams/producer/topic_entry.h"

namespace vorn::fs {

// A producer's topics by full name; one owner of each entry. Thread-safe: topicsLock_ is the
// outermost of the producer's locks and is never held across a server call, a wait or a
// call-back. Every send looks its topic up, so lookups share the lock. What leaves the table is
// handed back, for the caller to close without the lock.
class ProducerTopicTable {
 public:
  TopicEntryRef Find(std::string_view name) const;
  // Enters `entry` unless another holds its name; the entry that holds it afterwards.
  TopicEntryRef InsertOrGet(const TopicEntryRef& entry, bool* inserted);
  // Removes the entry of its name when that is still `entry`.
  bool RemoveIfSame(const TopicEntryRef& entry);
  TopicEntryRef Remove(std::string_view name);
  std::vector<TopicEntryRef> All() const;
  std::vector<TopicEntryRef> TakeAll();
  // One prune pass: every entry counts it; those idle for the threshold's passes (60, or 2 when
  // the table holds more than 1000 topics) leave the table.
  std::vector<TopicEntryRef> TakeIdle();
  // Runs `visit` on each entry under the lock, shared, until it answers false.
  void ForEach(const std::function<bool(ProducerTopicEntry&)>& visit) const;
  size_t size() const;

  static constexpr int32_t kIdlePasses = 60;
  static constexpr int32_t kIdlePassesCrowded = 2;
  static constexpr size_t kCrowded = 1000;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };

  mutable std::shared_mutex topicsLock_;
  // Guarded by topicsLock_.
  std::unordered_map<std::string, TopicEntryRef, Hash, std::equal_to<>> topicTable_;
};

}  // namespace vorn::fs
