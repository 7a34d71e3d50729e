/*
 * Keeps policy names, ids and id lists in hash maps, each with its own lock and built from one
 * template. AddPolicy and AddComposite each fill a pair of maps, one per direction, and the Log
 * overloads print whichever key and value types a map has.
 */
#include "file/inode/policy_caches.h"

#include <algorithm>

#include "base/murmur_hash.h"
#include "base/trace.h"

namespace vorn::fs {
namespace {

bool IsBucketPrime(uint32_t candidate) {
  // These must pass first, as the next line rejects all multiples of 2, 3 and 5. 0 is rejected
  // there, while 1 gets through to the end and is accepted.
  if (candidate == 2 || candidate == 3 || candidate == 5) return true;
  if (candidate % 2 == 0 || candidate % 3 == 0 || candidate % 5 == 0) return false;
  // The 64-bit divisor keeps its square from overflowing for candidates near the 32-bit limit.
  for (uint64_t divisor = 7; divisor * divisor <= candidate; divisor += 2) {
    if (candidate % divisor == 0) return false;
  }
  return true;
}

// What was done to which cache.
struct Access {
  const char* cache;
  const char* verb;
};

void Log(const Access& access, const std::string& name, uint32_t id) {
  VORN_DEBUG(Policycache, "%s %s %s : %d", access.cache, access.verb, name, id);
}

void Log(const Access& access, uint32_t id, const std::string& name) {
  VORN_DEBUG(Policycache, "%s %s %d : %s", access.cache, access.verb, id, name);
}

void LogList(const Access& access, const char* role, const PolicyIds& ids) {
  for (size_t i = 0; i < ids.size(); ++i) {
    VORN_DEBUG(Policycache, "%s %s %s[%d] = %d", access.cache, access.verb, role, i, ids[i]);
  }
}

void Log(const Access& access, uint32_t composite_id, const PolicyIds& ids) {
  VORN_DEBUG(Policycache, "%s %s key: %d", access.cache, access.verb, composite_id);
  LogList(access, "val", ids);
}

void Log(const Access& access, const PolicyIds& ids, uint32_t composite_id) {
  LogList(access, "key", ids);
  VORN_DEBUG(Policycache, "%s %s val: %d", access.cache, access.verb, composite_id);
}

}  // namespace

// Gives the first accepted number from `elements` upwards: 24 leads to 29, and 0 to 1.
uint32_t PolicyCacheBuckets(uint32_t elements) {
  uint32_t candidate = elements;
  while (!IsBucketPrime(candidate)) ++candidate;
  return candidate;
}

size_t PolicyKeyHash::operator()(const std::string& name) const { return MurmurHash64A(name, 0); }

size_t PolicyKeyHash::operator()(const PolicyIds& ids) const {
  uint32_t hash = 0;
  // The order of ids does not change the hash: {1, 2} and {2, 1} both give 3, as does {3}. An
  // empty list gives 0.
  for (const uint32_t id : ids) hash ^= id;
  return hash;
}

template <typename Key, typename Value>
PolicyCache<Key, Value>::PolicyCache(const char* name, uint32_t elements) : name_(name) {
  const uint32_t buckets = PolicyCacheBuckets(elements);
  // This sets a starting size, not a bound; the map still grows beyond `elements`.
  entries_.rehash(buckets);
  VORN_INFO(Policycache, "Init %s with %d elements, %d buckets", name_, elements, buckets);
}

template <typename Key, typename Value>
void PolicyCache<Key, Value>::Insert(const Key& key, const Value& value) {
  {
    MutexLock lock(mutex_);
    entries_.insert_or_assign(key, value);
  }
  // Logs the caller's own arguments, so the lock is not needed any more.
  Log({name_, "Insert"}, key, value);
}

template <typename Key, typename Value>
std::optional<Value> PolicyCache<Key, Value>::Lookup(const Key& key) const {
  MutexLock lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) {
    // A miss is logged with an empty value, in the same form as a hit.
    Log({name_, "Lookup"}, key, Value());
    return std::nullopt;
  }
  Log({name_, "Lookup"}, key, found->second);
  return found->second;
}

template <typename Key, typename Value>
size_t PolicyCache<Key, Value>::size() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

template <typename Key, typename Value>
std::vector<std::pair<Key, Value>> PolicyCache<Key, Value>::Entries() const {
  std::vector<std::pair<Key, Value>> entries;
  {
    MutexLock lock(mutex_);
    entries.assign(entries_.begin(), entries_.end());
  }
  // A hash map has no useful order, so the copy is sorted by key, after the lock is released.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The template's members are defined in this source file, so each pair of types in use needs its
// own line here.
template class PolicyCache<std::string, uint32_t>;
template class PolicyCache<uint32_t, std::string>;
template class PolicyCache<uint32_t, PolicyIds>;
template class PolicyCache<PolicyIds, uint32_t>;

PolicyCaches::PolicyCaches(VorClient& /*client*/) {}

void PolicyCaches::AddPolicy(const std::string& name, uint32_t id) {
  // The two maps lock separately, so a reader may briefly find the name but not yet the id.
  name_to_id.Insert(name, id);
  id_to_name.Insert(id, name);
}

void PolicyCaches::AddComposite(uint32_t composite_id, const PolicyIds& ids) {
  composite_to_ids.Insert(composite_id, ids);
  ids_to_composite.Insert(ids, composite_id);
}

}  // namespace vorn::fs
