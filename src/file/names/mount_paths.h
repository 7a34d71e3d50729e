#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "file/inode/name_caches.h"

namespace vorn::fs {

class CredentialsMsg;

struct MountPathOptions {
  std::optional<std::string_view> user_name = {};  // Instead of the current identity.
  bool use_cache = false;                          // Reads and fills the path and volume caches.
  bool cache_only = false;                         // Sends nothing.
};

// Turns file ids back into paths.
class MountPaths {
 public:
  explicit MountPaths(VorClient& client);

  // The path from the cluster's root; waits. Nothing only if `cache_only` finds none. ENAMETOOLONG
  // beyond 1,023 characters, ELOOP beyond 31 volumes.
  Result<std::optional<std::string>> GetMountPath(const Fid& fid,
                                                  const MountPathOptions& options = {});

  // Tells the path cache where a file is. What it knows already stays, unless `force_update` is
  // set.
  void NewFidPath(const Fid& fid, std::string_view path, bool force_update);

 private:
  Result<std::string> ClimbToRoot(const Fid& fid, const CredentialsMsg& creds, bool use_cache);
  Result<VolumeCache::Mount> MountOf(uint32_t volume_id, const Fid& inside,
                                     const std::string& path_so_far, bool use_cache);

  VorClient& client_;
  NameCaches& caches_;
};

}  // namespace vorn::fs
