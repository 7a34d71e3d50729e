#pragma once

// The process's caches of user and group names, which are kept for 30 seconds. Any thread or
// fiber; a miss waits as user_resolution.h says.

#include <cstdint>
#include <string>

namespace vorn::fs {

// An id without a name gives its number in decimal.
std::string apiCommonGetUserName(uint32_t uid);
std::string apiCommonGetGroupName(uint32_t gid);

// Records the name that a ticket gives its user. Of two real names for one uid the first stays.
void apiCommonSetIdName(uint32_t uid, const std::string& name);

void apiCommonClearIdTables();

}  // namespace vorn::fs
