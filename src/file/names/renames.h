#pragma once

#include <string_view>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class VorClient;

// Moves entries, as the current identity; every call waits. The directory-entry cache forgets both
// names whatever the server says. The file-id cache is the caller's to purge.
class Renames {
 public:
  explicit Renames(VorClient& client) : client_(client) {}

  Status Rename(const Fid& src_parent, const Fid& dst_parent, std::string_view src_name,
                std::string_view dst_name);

  // These keep a removed file reachable while it is open; see "vorn/hidden_files.h".
  Status MakeHidden(const Fid& parent, std::string_view name);
  Status MakeHidden(const Fid& parent, const Fid& file, std::string_view name, Fid* new_parent);
  Status GetPhantomFilesDirFid(const Fid& in_volume, Fid* dir);

 private:
  void RenameOpenInode(const Fid& parent, std::string_view name);

  VorClient& client_;
};

}  // namespace vorn::fs
