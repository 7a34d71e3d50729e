#pragma once

#include <optional>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class VorClient;

// Removes names, as the current identity; every call waits. The directory-entry cache forgets a
// name whatever the server says. The file-id cache knows whole paths, so it is the caller's to
// purge.
class Removal {
 public:
  explicit Removal(VorClient& client) : client_(client) {}

  Status Unlink(const Fid& parent, std::string_view name);
  Status Rmdir(const Fid& parent, std::string_view name);

  // These remove the tree at the entry `name`, or without a name everything below `parent`. They
  // follow no symbolic link and enter no volume that is mounted inside the tree: the link is what
  // goes. EINVAL for a name that is empty, "." or "..", or has a slash.

  // Lists each directory whole, and stops at the first failure.
  Status Rmdirs(const Fid& parent, std::optional<std::string_view> name);

  // Lists page by page, and removes what it can. The result is that of removing the named directory
  // in the end, or without a name the first failure other than ENOENT.
  Status RmdirsBatched(const Fid& parent, std::optional<std::string_view> name);

 private:
  VorClient& client_;
};

}  // namespace vorn::fs
