#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/clock.h"
#include "base/fid.h"
#include "dispatch/mutex.h"
#include "file/inode/lru_cache.h"

namespace vorn::fs {

enum class LinkType { kOrdinary, kVolumeLink, kSymlink };

// Directory entries that walks have resolved, for five seconds from when they were entered.
// Thread-safe; a disabled cache stays empty.
class LookupCache {
 public:
  static constexpr int64_t kLifetimeMs = 5000;
  static constexpr int kMaxVolumeLinks = 32;

  struct Entry {
    Fid child;
    LinkType link_type = LinkType::kOrdinary;
    bool follow_vol_link = false;      // `child` is the root of the volume that the link leads to.
    std::optional<uint32_t> uid = {};  // The only user whom it serves.
  };

  // How far the cache could take a path.
  struct Progress {
    Fid fid;
    std::string_view leftover;  // The rest of the path, without leading slashes.
    int vol_links_crossed = 0;
  };

  explicit LookupCache(bool disabled);

  void Insert(const Fid& parent, std::string_view name, const Entry& entry);

  // Resolves the leading components of `path`, which has no leading slash, and stops before a
  // symbolic link. Nothing if none was resolved or there were too many volume links. An entry made
  // for another user is dropped.
  std::optional<Progress> LookupPath(const Fid& start, std::string_view path,
                                     std::optional<uint32_t> uid);

  void Remove(const Fid& parent, std::string_view name);

  // Removes the entries of all components, the last one too, as far as they are cached.
  void RemovePath(const Fid& start, std::string_view path);

  // Frees the entries that have expired.
  void ScanStaleEntries();

  size_t size() const;

 private:
  using Key = std::tuple<Fid, std::string>;
  using KeyView = std::tuple<Fid, std::string_view>;

  // These need mutex_.
  const Entry* FindFor(const KeyView& key, std::optional<uint32_t> uid);
  bool DropExpired(size_t limit);  // True if there may be more.

  const bool disabled_;

  mutable Mutex mutex_;
  LruCache<Key, Entry> entries_;  // Guarded by mutex_.
};

}  // namespace vorn::fs
