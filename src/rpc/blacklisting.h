#pragma once

#include <cstdint>
#include <span>

#include "rpc/call_options.h"
#include "security/blacklist.h"

// Changes to the process's blacklist, which holds for every RPC instance. Any thread; nothing
// waits.

namespace vorn::fs {

// Lists the users at once, then closes with ECONNABORTED every connection whose peer has shown a
// ticket that is now refused. `done`, which may be empty, runs with success when all instances have
// done so: on the caller's dispatch queue, or on a work queue for a caller without one.
void BlacklistUsersAndCloseConnections(std::span<const BlacklistEntry> entries, bool replace,
                                       RpcCompletion done = {});

// Touches no connection.
void RemoveFromBlacklist(std::span<const uint32_t> uids);

}  // namespace vorn::fs
