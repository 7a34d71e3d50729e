#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

#include "cldb/container_entry.h"

namespace vorn::fs {

// The entries of the containers that were used last. Takes no lock; a pointer to an entry is good
// until the table is next changed.
class ContainerTable {
 public:
  static constexpr size_t kCapacity = 4096;

  // Null when there is none. Find also gives an expired entry; the other two discard it.
  CidCacheEntry* Find(uint32_t cid);
  CidCacheEntry* Lookup(uint32_t cid);
  CidCacheEntry* Use(uint32_t cid);  // Makes it the last one to be evicted.

  // Like Use, but makes an empty entry if need be, which the caller fills or removes.
  CidCacheEntry& LookupOrCreate(uint32_t cid);

  // Leaves a permanent entry alone.
  void RemoveAndDeleteUnlocked(uint32_t cid);

 private:
  using Entries = std::list<CidCacheEntry>;

  void Erase(uint32_t cid);

  Entries lru_;  // The most recently used first.
  std::unordered_map<uint32_t, Entries::iterator> byCid_;
};

}  // namespace vorn::fs
