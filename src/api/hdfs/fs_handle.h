#pragma once

#include <atomic>

#include "base/status.h"
#include "client/client_handle.h"
#include "security/identity.h"
#include "vorn/hdfs_host.h"

// What an hdfsFS points to.
struct hdfs_internal {
  const vorn::fs::ClientHandle client;
  const vorn::fs::Identity user;
  std::atomic<vorn::fs::hdfsHandleType> handleType = vorn::fs::kHandleSetsIdentity;
  std::atomic<bool> connected = true;
};

namespace vorn::fs {

// In the place of a uid or a gid that is not given.
inline constexpr int kNoId = -1;

// How every call on a handle begins: gives its client, and puts its user on the calling thread.
Result<VorClient*> Enter(hdfsFS fs);

// The same for the calls that answer a bad handle with EBADF.
Result<VorClient*> EnterOrBadHandle(hdfsFS fs);

// Leaves the thread alone. ESTALE for a handle that is being disconnected.
Result<VorClient*> ConnectedClientOf(hdfsFS fs);

}  // namespace vorn::fs
