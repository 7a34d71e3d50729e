#pragma once

// What the blocking and the call-back entries for hosts both convert.

#include <algorithm>
#include <cerrno>
#include <optional>

#include "client/vor_client.h"
#include "file/open/inode_plus.h"

namespace vorn::fs {

inline size_t NonNegative(int count) { return std::max(count, 0); }

// The count, or -1 with errno set.
inline int CountOrErrno(const Result<size_t>& result) {
  if (result.ok()) return static_cast<int>(*result);
  errno = result.code();
  return -1;
}

inline std::optional<Identity> ReadAheadUser(const InodePlus& file, const CredentialsMsg* creds) {
  if (creds == nullptr) return std::nullopt;
  return file.client().credentials().IdentityFor(creds);
}

}  // namespace vorn::fs
