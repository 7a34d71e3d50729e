#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/attachments.h"
#include "dispatch/mutex.h"

namespace vorn::fs {

// The policies behind one composite id. Their order matters.
using PolicyIds = std::vector<uint32_t>;

// The smallest prime that is at least `elements`, as a cache's bucket count. 1 stays 1.
uint32_t PolicyCacheBuckets(uint32_t elements);

// Where a key falls: a name by its MurmurHash, an id by itself, a list by the XOR of its ids.
struct PolicyKeyHash {
  size_t operator()(const std::string& name) const;
  size_t operator()(uint32_t id) const { return id; }
  size_t operator()(const PolicyIds& ids) const;
};

// One kind of answer from the policy server, sized once for `elements` entries. Nothing expires.
// Thread-safe.
template <typename Key, typename Value>
class PolicyCache {
 public:
  // `name` is for the log.
  PolicyCache(const char* name, uint32_t elements);

  void Insert(const Key& key, const Value& value);
  std::optional<Value> Lookup(const Key& key) const;
  size_t size() const;

  // A copy of what the cache holds, in the order of its keys.
  std::vector<std::pair<Key, Value>> Entries() const;

 private:
  const char* const name_;

  mutable Mutex mutex_;
  std::unordered_map<Key, Value, PolicyKeyHash> entries_;  // Guarded by mutex_.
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

  static constexpr uint32_t kNameElements = 4096;
  static constexpr uint32_t kCompositeElements = 65536;

  PolicyNameToIdCache name_to_id{"PolicyNameToIdCache", kNameElements};
  PolicyIdToNameCache id_to_name{"PolicyIdToNameCache", kNameElements};
  CompositeIdToPolicyIdCache composite_to_ids{"CompositeIdToPolicyIdCache", kCompositeElements};
  PolicyIdToCompositeIdCache ids_to_composite{"PolicyIdToCompositeIdCache", kCompositeElements};
};

}  // namespace vorn::fs
