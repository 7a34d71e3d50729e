#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class VorClient;

struct MountRequest {
  Fid parent;
  std::string_view name;  // Of the mount point, in `parent`.
  std::string_view path;  // The whole mount path.
  std::string_view volume;
  uint32_t mode = 0;
  std::optional<std::string_view> user_name = {};  // Instead of the current identity.
};

// Makes and removes the entries that lead into volumes; every call waits.
class VolumeMounts {
 public:
  explicit VolumeMounts(VorClient& client) : client_(client) {}

  Status MountVolume(const MountRequest& mount);
  Status UnmountVolume(const Fid& parent, std::string_view name, std::string_view volume,
                       std::optional<std::string_view> user_name = {});

  // A link that is not writable leads to a mirror. `link_flag` is the server's to interpret.
  Status createVolLink(std::string_view volume, const Fid& parent, std::string_view link_name,
                       bool writable, bool link_flag);
  Status deleteVolLink(const Fid& parent, std::string_view link_name);

 private:
  VorClient& client_;
};

}  // namespace vorn::fs
