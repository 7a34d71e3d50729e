#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/status.h"

// Questions to the CLDB about the cluster and its users. Nothing is cached, and every call waits.

namespace vorn::fs {

class CldbClient;

namespace cldb {
class ClusterInfoResponse;
class GetZkConnectStringResponse;
class VolumeLookupResponse;
}  // namespace cldb

// These return the failure of the call, or else the reply's status.
Status getClusterInfo(CldbClient& cldb, bool flag, cldb::ClusterInfoResponse* reply);
Status getZkConnectInfo(CldbClient& cldb, cldb::GetZkConnectStringResponse* reply);

// Falls back to the cluster information for a CLDB that lacks the procedure.
std::optional<std::string> getZkConnectString(CldbClient& cldb);

// In bytes, the use clipped to the capacity. A figure that the CLDB did not give is absent.
struct DiskStatus {
  static DiskStatus Of(const cldb::ClusterInfoResponse& reply);

  // The volume's quota, if it has one. Both figures are present.
  static DiskStatus Of(const cldb::VolumeLookupResponse& reply);

  std::optional<uint64_t> capacity;
  std::optional<uint64_t> used;
};

DiskStatus getDiskStatus(CldbClient& cldb);

// Each is present when its name was given.
struct OwnerIds {
  std::optional<uint32_t> uid;
  std::optional<uint32_t> gid;
};

// ENOENT for an unknown name, EOPNOTSUPP when the CLDB does not resolve names.
Result<OwnerIds> GetUserCredsFromCLDB(CldbClient& cldb, const std::optional<std::string>& user,
                                      const std::optional<std::string>& group);

struct CldbUserInfo {
  uint32_t uid = 0;
  std::vector<uint32_t> gids;  // Never empty.
  std::string name;
  std::optional<std::string> impersonation_msg;
};

// By name or by uid; fails as above. Sends no credentials, so AddCredentials may call it.
Result<CldbUserInfo> GetUserInfoFromCLDB(CldbClient& cldb,
                                         const std::variant<std::string, uint32_t>& user);

}  // namespace vorn::fs
