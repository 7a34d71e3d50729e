#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/attachments.h"
#include "dispatch/mutex.h"

namespace vorn::fs {

// The policies behind one composite id. Their order matters.
using PolicyIds = std::vector<uint32_t>;

// One kind of answer from the policy server. Nothing expires. Thread-safe.
template <typename Key, typename Value>
class PolicyCache {
 public:
  // `name` is for the log.
  explicit PolicyCache(const char* name) : name_(name) {}

  void Insert(const Key& key, const Value& value);
  std::optional<Value> Lookup(const Key& key) const;
  size_t size() const;

  // A copy of what the cache holds, in the order of its keys.
  std::vector<std::pair<Key, Value>> Entries() const;

 private:
  const char* const name_;

  mutable Mutex mutex_;
  std::map<Key, Value> entries_;  // Guarded by mutex_.
};

using PolicyNameToIdCache = PolicyCache<std::string, uint32_t>;
using PolicyIdToNameCache = PolicyCache<uint32_t, std::string>;
using CompositeIdToPolicyIdCache = PolicyCache<uint32_t, PolicyIds>;
using PolicyIdToCompositeIdCache = PolicyCache<PolicyIds, uint32_t>;

// What one client remembers about security policies.
struct PolicyCaches : ClientAttachment {
  explicit PolicyCaches(VorClient& client);

  // Each enters an answer in both directions.
  void AddPolicy(const std::string& name, uint32_t id);
  void AddComposite(uint32_t composite_id, const PolicyIds& ids);

  PolicyNameToIdCache name_to_id{"PolicyNameToIdCache"};
  PolicyIdToNameCache id_to_name{"PolicyIdToNameCache"};
  CompositeIdToPolicyIdCache composite_to_ids{"CompositeIdToPolicyIdCache"};
  PolicyIdToCompositeIdCache ids_to_composite{"PolicyIdToCompositeIdCache"};
};

}  // namespace vorn::fs
