#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

// The system's user and group database. A look-up may block; from a fiber it goes to the task
// executor. Fails with ENOENT if there is no such record, else with the error of the look-up.

namespace vorn::fs {

struct SystemUser {
  std::string name;
  uint32_t uid = 0;
  uint32_t gid = 0;  // The primary group.
};

struct SystemGroup {
  std::string name;
  uint32_t gid = 0;
  std::vector<std::string> members;
};

Result<SystemUser> FindUserByName(const std::string& name);
Result<SystemUser> FindUserById(uint32_t uid);
Result<SystemGroup> FindGroupByName(const std::string& name);
Result<SystemGroup> FindGroupById(uint32_t gid);

}  // namespace vorn::fs
