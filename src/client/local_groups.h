#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/status.h"
#include "security/user_database.h"

namespace vorn::fs {

// The groups of a user of this machine, the primary one first. May wait for the system's database.
Result<std::vector<uint32_t>> GroupsOfLocalUser(const SystemUser& user);

// Makes `gid` trade places with the first group, after adding it if it is missing.
void PutGroupFirst(uint32_t gid, std::vector<uint32_t>* gids);

// The position of `gid`, or -1.
int containsGid(uint32_t gid, std::span<const uint32_t> gids);
bool containsGidSorted(uint32_t gid, std::span<const uint32_t> ascending);
bool containsUid(uint32_t uid, std::span<const uint32_t> uids);

}  // namespace vorn::fs
