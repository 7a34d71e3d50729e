#pragma once

#include <cstdint>
#include <list>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace vorn::fs {

// Column-family id to the JSON path under which the family is stored. The paths belong to whoever
// inserts them: the map neither copies nor frees them, except in DeleteMapValues.
//
// A map made with `is_share` may be used from any thread and takes its lock in every operation;
// otherwise it belongs to one thread.
class CfIdPathMap {
 public:
  CfIdPathMap(bool is_share, uint32_t num_buckets);

  // Null when the id has no path.
  const std::string* Lookup(int cf_id) const;

  // Sets the id's path. Returns the path that it replaces, which the caller now owns, and null
  // when there was none or it was equal; `changed` tells whether the map changed.
  const std::string* InsertOrReplace(int cf_id, const std::string* path, bool* changed);

  // Forgets every entry, not freeing the paths.
  void Clear();

  // Frees every path. Clear must follow.
  void DeleteMapValues();

  uint32_t numBuckets() const;
  uint32_t size() const;

  // One line of the sharing and the count, then one for each entry in bucket order.
  std::string ToString() const;

 private:
  using Entry = std::pair<int, const std::string*>;
  using Chain = std::list<Entry>;  // Newest first.

  class Hold;

  Chain& ChainOf(int cf_id);
  const Chain& ChainOf(int cf_id) const;
  const std::string* LookupUnlocked(int cf_id) const;

  const bool is_share_;
  mutable std::shared_mutex lock_;
  std::vector<Chain> buckets_;
  uint32_t size_ = 0;
};

}  // namespace vorn::fs
