#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/fid.h"
#include "dispatch/mutex.h"
#include "file/inode/lru_cache.h"

namespace vorn::fs {

class InodeTab;

// Whole paths from the root and the file ids they led to. An entry lasts three seconds from its
// last use. Thread-safe; a disabled cache stays empty.
class FidCache {
 public:
  static constexpr size_t kCapacity = 16410;
  static constexpr int64_t kLifetimeSec = 3;

  FidCache(InodeTab& inodes, bool disabled) : inodes_(inodes), disabled_(disabled) {}

  // An entry made for one user is dropped when another asks.
  std::optional<Fid> GetFidFromCache(std::string_view path, std::optional<uint32_t> uid);
  void CreateFidCacheEntry(std::string_view path, const Fid& fid, std::optional<uint32_t> uid);

  // Returns the id that the path had.
  std::optional<Fid> DeleteFidCacheEntry(std::string_view path);

  // Drops the paths that begin with any of these bytes, so "/a" also drops "/ab", and the released
  // inodes of their files.
  void PurgeFidCacheEntries(std::initializer_list<std::string_view> prefixes);

 private:
  struct Entry {
    Fid fid;
    std::optional<uint32_t> uid;
  };

  const Entry* Lookup(std::string_view path, std::optional<uint32_t> uid);  // Needs mutex_.

  InodeTab& inodes_;
  const bool disabled_;

  Mutex mutex_;
  LruCache<std::string, Entry> entries_{{kCapacity, kLifetimeSec}};  // Guarded by mutex_.
};

}  // namespace vorn::fs
