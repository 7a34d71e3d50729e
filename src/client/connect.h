#pragma once

// How the C doors get a client. The first call starts the process up. Any thread or fiber but an
// RPC thread; these wait.

#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "client/client_handle.h"

namespace vorn::fs {

// The shared client of a cluster, or with `new_instance` one of the caller's own. "default" is the
// first cluster of the clusters file, and a name that nobody knows is taken for a CLDB at `port`.
Result<ClientHandle> connectCluster(std::string_view name, uint16_t port, bool new_instance);

// The shared client of a cluster that the clusters file names, or ENOENT. This is how a path that
// leaves its cluster is followed.
Result<ClientHandle> GetVorClient(std::string_view name);

}  // namespace vorn::fs
