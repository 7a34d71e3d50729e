#pragma once

#include <cstdint>

#include "base/socket_addr.h"
#include "base/status.h"
#include "base/unique_fd.h"

namespace vorn::fs {

class LocalAddresses;

// Starts to connect to `server`; the socket becomes writable when the outcome is known. It comes
// from `source_port` if that is not 0 and is free for this peer. Where the subnets govern source
// addresses, EHOSTUNREACH says that none would do.
Result<UniqueFd> ConnectTo(const LocalAddresses& local, const SocketAddr& server,
                           uint16_t source_port);

}  // namespace vorn::fs
