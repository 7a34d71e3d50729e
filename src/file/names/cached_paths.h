#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/fid.h"
#include "client/attachments.h"
#include "file/inode/name_caches.h"

namespace vorn::fs {

// What a path walk may use without asking: whole paths in the file-id cache, single names in the
// directory-entry cache. Each entry serves one user; without `uid` that is the current identity.
// Thread-safe. Without a start the cluster's root is needed, and that may wait.
//
// The file-id cache cannot tell a link from its target, so it takes only whole paths from the root
// that do not end in a symbolic link.
class CachedPaths : public ClientAttachment {
 public:
  using Uid = std::optional<uint32_t>;

  explicit CachedPaths(VorClient& client);

  std::optional<Fid> GetFidFromCache(std::string_view path, Uid uid = {});
  std::optional<Fid> GetFidFromCache(std::string_view path, std::string_view user_name);
  void CreateFidCacheEntry(std::string_view path, const Fid& fid, Uid uid = {});

  // These two are about the directory that holds `path`, unless its name has fewer than two bytes.
  void InsertParentFidCache(std::string_view path, const Fid& parent, Uid uid = {});
  void RemoveParentFidCache(std::string_view path);

  // The leftover points into `path`.
  std::optional<LookupCache::Progress> LookupDirentCache(const Fid& start, std::string_view path,
                                                         Uid uid = {});

  // For a volume link `target` is the volume's root. "." and ".." are never entered.
  void UpdateDirentCache(const Fid& parent, std::string_view name, const Fid& target,
                         LinkType link_type = LinkType::kOrdinary, Uid uid = {});

  // Enters a directory's entry as a server has described it: `child` is a link's own id, and
  // `file_type` a FileType.
  void InsertDirent(const Fid& parent, std::string_view name, const Fid& child, int file_type,
                    Uid uid = {});

  // Makes the next walk of `path` ask a server about every name in it.
  void DeletePathFromCache(std::string_view path, std::optional<Fid> start = {});
  void RemovePathFromDirentCache(std::optional<Fid> start, std::string_view path);

  // After a removal or a rename: also drops every path that begins with these bytes.
  void PurgePath(std::string_view path);

 private:
  uint32_t UidOrCaller(Uid uid) const;

  VorClient& client_;
  NameCaches& caches_;
};

// How the directory-entry cache marks an entry of this FileType.
LinkType LinkTypeOf(int file_type);

}  // namespace vorn::fs
