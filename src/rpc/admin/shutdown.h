#pragma once

#include "rpc/call_context.h"

namespace vorn::fs {

// Answers a request to stop, and then ends the process if the request came over a secure
// connection from this host, from root or the process's own user, and names this process.
void ShutdownServe(IncomingCall call);

}  // namespace vorn::fs
