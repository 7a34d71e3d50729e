/*
 * Keeps a producer's topic entries in one map behind a shared mutex: lookups and walks hold it
 * shared, whatever changes the map holds it alone. Callers get their own references, so an entry
 * found here may leave the table while a sender still uses it. Methods that take entries out move
 * the reference to the caller before they erase the node.
 */
#include "streams/producer/topic_table.h"

#include <mutex>

namespace vorn::fs {

TopicEntryRef ProducerTopicTable::Find(std::string_view name) const {
  const std::shared_lock lock(topicsLock_);
  const auto found = topicTable_.find(name);
  return found != topicTable_.end() ? found->second : nullptr;
}

TopicEntryRef ProducerTopicTable::InsertOrGet(const TopicEntryRef& entry, bool* inserted) {
  const std::lock_guard lock(topicsLock_);
  // try_emplace leaves a present entry as it is: of two threads that build the same topic, the
  // second gets the first's entry and false.
  const auto [at, added] = topicTable_.try_emplace(entry->fullName(), entry);
  *inserted = added;
  return at->second;
}

bool ProducerTopicTable::RemoveIfSame(const TopicEntryRef& entry) {
  const std::lock_guard lock(topicsLock_);
  const auto found = topicTable_.find(entry->fullName());
  // Compares the entry, not just the name, so that a holder of an old entry cannot remove the one
  // built since under the same name.
  if (found == topicTable_.end() || found->second != entry) return false;
  topicTable_.erase(found);
  return true;
}

TopicEntryRef ProducerTopicTable::Remove(std::string_view name) {
  const std::lock_guard lock(topicsLock_);
  const auto found = topicTable_.find(name);
  if (found == topicTable_.end()) return nullptr;
  TopicEntryRef entry = std::move(found->second);
  topicTable_.erase(found);
  return entry;
}

std::vector<TopicEntryRef> ProducerTopicTable::All() const {
  const std::shared_lock lock(topicsLock_);
  std::vector<TopicEntryRef> all;
  all.reserve(topicTable_.size());
  for (const auto& [name, entry] : topicTable_) all.push_back(entry);
  return all;
}

std::vector<TopicEntryRef> ProducerTopicTable::TakeAll() {
  const std::lock_guard lock(topicsLock_);
  std::vector<TopicEntryRef> all;
  all.reserve(topicTable_.size());
  for (auto& [name, entry] : topicTable_) all.push_back(std::move(entry));
  topicTable_.clear();
  return all;
}

std::vector<TopicEntryRef> ProducerTopicTable::TakeIdle() {
  const std::lock_guard lock(topicsLock_);
  // Chosen once, before anything is erased: 1001 topics use 2 passes for the whole walk, 1000 use
  // 60.
  const int32_t threshold = topicTable_.size() <= kCrowded ? kIdlePasses : kIdlePassesCrowded;
  std::vector<TopicEntryRef> idle;
  for (auto at = topicTable_.begin(); at != topicTable_.end();) {
    if (at->second->CountIdlePass(threshold)) {
      idle.push_back(std::move(at->second));
      at = topicTable_.erase(at);
    } else {
      ++at;
    }
  }
  return idle;
}

void ProducerTopicTable::ForEach(const std::function<bool(ProducerTopicEntry&)>& visit) const {
  const std::shared_lock lock(topicsLock_);
  for (const auto& [name, entry] : topicTable_) {
    // `visit` must not call a method that changes the table, which would wait for the lock this
    // thread holds.
    if (!visit(*entry)) return;
  }
}

size_t ProducerTopicTable::size() const {
  const std::shared_lock lock(topicsLock_);
  return topicTable_.size();
}

}  // namespace vorn::fs
