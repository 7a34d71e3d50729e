/*
 * A chained hash map from a column-family id to a path pointer. Each public operation builds a
 * Hold first, which locks a shared map and does nothing for an unshared one, and then works on the
 * chains. Code already under a Hold uses LookupUnlocked, so the lock is taken once per operation.
 */
#include "table/core/cf_id_path_map.h"

#include <mutex>

namespace vorn::fs {

// Takes the lock of a shared map, in the mode asked for, and of no other.
class CfIdPathMap::Hold {
 public:
  // A null lock_ marks an unshared map. The mode is remembered because the destructor must release
  // the lock in the mode in which it was taken.
  Hold(const CfIdPathMap& map, bool exclusive)
      : lock_(map.is_share_ ? &map.lock_ : nullptr), exclusive_(exclusive) {
    if (lock_ == nullptr) return;
    exclusive_ ? lock_->lock() : lock_->lock_shared();
  }
  ~Hold() {
    if (lock_ == nullptr) return;
    exclusive_ ? lock_->unlock() : lock_->unlock_shared();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  std::shared_mutex* const lock_;
  const bool exclusive_;
};

// Zero buckets becomes one, since ChainOf takes the remainder by the bucket count.
CfIdPathMap::CfIdPathMap(bool is_share, uint32_t num_buckets)
    : is_share_(is_share), buckets_(num_buckets == 0 ? 1 : num_buckets) {}

CfIdPathMap::Chain& CfIdPathMap::ChainOf(int cf_id) {
  // Negative ids wrap to large unsigned values, so the index stays in range: with 10 buckets, id 7
  // goes to bucket 7 and id -1 to bucket 5.
  return buckets_[static_cast<uint64_t>(int64_t{cf_id}) % buckets_.size()];
}

const CfIdPathMap::Chain& CfIdPathMap::ChainOf(int cf_id) const {
  return buckets_[static_cast<uint64_t>(int64_t{cf_id}) % buckets_.size()];
}

const std::string* CfIdPathMap::LookupUnlocked(int cf_id) const {
  for (const Entry& entry : ChainOf(cf_id)) {
    if (entry.first == cf_id) return entry.second;
  }
  return nullptr;
}

const std::string* CfIdPathMap::Lookup(int cf_id) const {
  Hold hold(*this, /*exclusive=*/false);
  return LookupUnlocked(cf_id);
}

const std::string* CfIdPathMap::InsertOrReplace(int cf_id, const std::string* path, bool* changed) {
  Hold hold(*this, /*exclusive=*/true);
  *changed = false;
  Chain& chain = ChainOf(cf_id);
  const std::string* replaced = nullptr;
  for (auto entry = chain.begin(); entry != chain.end(); ++entry) {
    if (entry->first != cf_id) continue;
    // An equal text keeps the stored pointer, so the map has not taken `path`, and `changed` stays
    // false to say so.
    if (*entry->second == *path) return nullptr;
    replaced = entry->second;
    // Erasing invalidates the iterator, so the loop must end here. One match is enough, as an id
    // has at most one entry.
    chain.erase(entry);
    --size_;
    break;
  }
  chain.emplace_front(cf_id, path);
  ++size_;
  *changed = true;
  return replaced;
}

void CfIdPathMap::Clear() {
  Hold hold(*this, /*exclusive=*/true);
  for (Chain& chain : buckets_) chain.clear();
  size_ = 0;
}

void CfIdPathMap::DeleteMapValues() {
  Hold hold(*this, /*exclusive=*/true);
  for (Chain& chain : buckets_) {
    for (Entry& entry : chain) {
      delete entry.second;
      // Keeps a lookup before Clear from returning a freed path. The entries remain, and size_
      // still counts them.
      entry.second = nullptr;
    }
  }
}

uint32_t CfIdPathMap::numBuckets() const {
  Hold hold(*this, /*exclusive=*/false);
  return static_cast<uint32_t>(buckets_.size());
}

uint32_t CfIdPathMap::size() const {
  Hold hold(*this, /*exclusive=*/false);
  return size_;
}

std::string CfIdPathMap::ToString() const {
  Hold hold(*this, /*exclusive=*/false);
  // The first line has always lacked its second closing parenthesis, and readers expect that.
  std::string text =
      "isShare(" + std::to_string(is_share_ ? 1 : 0) + ", size(" + std::to_string(size_) + ")\n";
  for (const Chain& chain : buckets_) {
    for (const auto& [id, path] : chain) {
      // Lookup would take the shared mutex a second time on this thread, which the standard does
      // not allow.
      const std::string* found = LookupUnlocked(id);
      const std::string shown = path == nullptr ? "" : *path;
      const std::string looked_up = found == nullptr ? "" : *found;
      text += "cfid(" + std::to_string(id) + "), cfPath(" + shown + "), lookup(" +
              std::to_string(looked_up.size()) + ":" + looked_up + ")\n";
    }
  }
  return text;
}

}  // namespace vorn::fs
