#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <utility>

#include "base/clock.h"

namespace vorn::fs {

// A bounded map whose entries expire some time after their last use. Keys are ordered, so a run of
// them can be erased without a look at the others. The owner does the locking.
template <typename Key, typename Value>
class LruCache {
 public:
  struct Limits {
    size_t capacity = SIZE_MAX;
    int64_t lifetime = INT64_MAX;  // In the units of `now`.
    int64_t (*now)() = [] { return static_cast<int64_t>(Clock::NowSeconds()); };
  };

  explicit LruCache(const Limits& limits) : limits_(limits) {}

  size_t size() const { return entries_.size(); }

  // Null if the key is absent or expired. A hit counts as a use.
  template <typename K>
  Value* Find(const K& key) {
    const auto found = FindFresh(key);
    if (found == entries_.end()) return nullptr;
    Touch(found->second);
    return &found->second.value;
  }

  // The same without counting as a use.
  template <typename K>
  Value* Peek(const K& key) {
    const auto found = FindFresh(key);
    return found == entries_.end() ? nullptr : &found->second.value;
  }

  // Adds or replaces an entry, and returns the one that had to make room for it.
  std::optional<std::pair<Key, Value>> Put(Key key, Value value) {
    const auto [entry, added] = entries_.try_emplace(std::move(key));
    if (added) entry->second.use = uses_.insert(uses_.end(), &entry->first);
    entry->second.value = std::move(value);
    Touch(entry->second);
    if (entries_.size() <= limits_.capacity) return std::nullopt;
    return Extract(Oldest());
  }

  // Removes an entry, and returns its value unless it had expired.
  template <typename K>
  std::optional<Value> Take(const K& key) {
    const auto found = FindFresh(key);
    if (found == entries_.end()) return std::nullopt;
    return Extract(found).second;
  }

  // Goes through the entries from `first` upwards, expired ones too, and removes them for as long
  // as `erase(key, value)` agrees.
  template <typename K, typename Erase>
  void EraseFrom(const K& first, Erase erase) {
    auto entry = entries_.lower_bound(first);
    while (entry != entries_.end() && erase(entry->first, entry->second.value)) Extract(entry++);
  }

  // Removes and returns the entry used longest ago, if it has expired.
  std::optional<std::pair<Key, Value>> TakeExpired() {
    if (uses_.empty()) return std::nullopt;
    const auto oldest = Oldest();
    if (!Expired(oldest->second)) return std::nullopt;
    return Extract(oldest);
  }

 private:
  using Uses = std::list<const Key*>;

  struct Slot {
    Value value = {};
    int64_t last_use = 0;
    typename Uses::iterator use;
  };

  using Entries = std::map<Key, Slot, std::less<>>;
  using Iterator = typename Entries::iterator;

  bool Expired(const Slot& slot) const { return limits_.now() - slot.last_use >= limits_.lifetime; }

  void Touch(Slot& slot) {
    slot.last_use = limits_.now();
    uses_.splice(uses_.end(), uses_, slot.use);
  }

  Iterator Oldest() { return entries_.find(*uses_.front()); }

  template <typename K>
  Iterator FindFresh(const K& key) {
    const auto found = entries_.find(key);
    if (found == entries_.end() || !Expired(found->second)) return found;
    Extract(found);
    return entries_.end();
  }

  std::pair<Key, Value> Extract(Iterator entry) {
    uses_.erase(entry->second.use);
    auto node = entries_.extract(entry);
    return {std::move(node.key()), std::move(node.mapped().value)};
  }

  const Limits limits_;
  Entries entries_;
  Uses uses_;  // Used longest ago first.
};

}  // namespace vorn::fs
