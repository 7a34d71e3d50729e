#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/status.h"

namespace vorn::fs {

class CredentialsMsg;
class VorClient;

struct SnapshotRequest {
  std::string_view volume_name;  // Only for the log.
  uint32_t volume_id = 0;
  uint32_t cid = 0;  // The volume's name container.
  std::string_view snapshot_name;

  // These are the server's to interpret.
  bool flag = false;
  int64_t value = 0;
};

// Takes snapshots of volumes; every call waits. A request that had to be sent again recognises the
// snapshot of its first attempt, and if that was left incomplete deletes it and starts over. EEXIST
// means that somebody else's snapshot has the name.
class Snapshots {
 public:
  explicit Snapshots(VorClient& client) : client_(client) {}

  // Without a user name, as the current identity.
  Status createSnapshot(const SnapshotRequest& snapshot,
                        std::optional<std::string_view> user_name = {});
  Status createSnapshotLite(const SnapshotRequest& snapshot,
                            std::optional<std::string_view> user_name, uint64_t capabilities);
  Status createSnapshot(const SnapshotRequest& snapshot, const CredentialsMsg& creds);

 private:
  VorClient& client_;
};

}  // namespace vorn::fs
