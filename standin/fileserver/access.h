#pragma once

#include <cstdint>

#include "base/status.h"
#include "standin/credentials.h"
#include "standin/fileserver/file.h"

// Who may do what, by the mode bits. User 0 may do everything but run a file that nobody may run.
namespace vorn::standin::fileserver {

inline constexpr uint32_t kMayRead = 4;
inline constexpr uint32_t kMayWrite = 2;
inline constexpr uint32_t kMayExecute = 1;  // Or search, in a directory.

bool IsSuperuser(const Credentials& who);
bool ActsAsOwner(const fs::AttrMsg& attr, const Credentials& who);

// EACCES unless `who` has all the `rights`.
fs::Status CheckAccess(const fs::AttrMsg& attr, const Credentials& who, uint32_t rights);

// The right to change the data. A client that checks at open time, as POSIX does, asks for the
// owner not to be checked again.
fs::Status CheckWritable(const fs::AttrMsg& attr, const Credentials& who, bool check_owner);

// EPERM unless `who` acts as the owner.
fs::Status CheckOwner(const fs::AttrMsg& attr, const Credentials& who);

// ENOTDIR, or else as CheckAccess.
fs::Status CheckDirectory(File& directory, const Credentials& who, uint32_t rights);

// The right to take the entry of `child` out of `directory`, which may be sticky.
fs::Status CheckRemovable(File& directory, File& child, const Credentials& who);

// EISDIR or EINVAL unless the file is one that holds data.
fs::Status CheckRegular(const fs::AttrMsg& attr);

}  // namespace vorn::standin::fileserver
