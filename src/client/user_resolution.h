#pragma once

// Users and groups by name and by id: from this machine's database, or else from the CLDB of the
// default cluster, which knows those of the platform's identity service too. So all of these may
// connect and wait, and none may be called during start-up or while a client is being made.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "vorn/export.h"

namespace vorn::fs {

struct UserIds {
  uint32_t uid = 0;
  std::vector<uint32_t> gids;  // The primary group, or all that the CLDB names, which may be none.
};

// Nothing when the name or id is unknown, or the CLDB cannot be asked.
std::optional<UserIds> getUserIdInternal(const std::string& name);
std::optional<uint32_t> getGroupIdInternal(const std::string& name);
std::optional<std::string> getUsernameInternal(uint32_t uid);
std::optional<std::string> getGroupnameInternal(uint32_t gid);

// The same with a log line, and EINVAL, for an unknown name.
Result<uint32_t> GetUid(const std::string& user);
Result<uint32_t> GetGid(const std::string& group);

// The same with the number in decimal for an id that has no name.
std::string GetUserName(uint32_t uid);
std::string GetGroupName(uint32_t gid);

// GetUserName without the CLDB. This one may be called at any time.
std::string LocalUserName(uint32_t uid);

// The group that the platform's daemons run as, from conf/daemon.conf; 0 when it cannot be told.
VORN_EXPORT uint32_t GetVornGid();

}  // namespace vorn::fs
