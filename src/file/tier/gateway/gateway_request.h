#pragma once

#include <cstdint>

#include "base/fid.h"
#include "base/status.h"
#include "rpc/call_options.h"

namespace vorn::fs {

class VorClient;

// Sends a request to the tiering gateway of `fid`'s volume, as the caller built it: credentials are
// not added. Any thread or fiber; the body of an asynchronous operation gets that form's log lines.
//
// A gateway that does not answer is looked up anew and asked again, 25 times, 5 seconds apart. One
// that no longer serves the volume is replaced without a pause. Any other status, EAGAIN too, is
// the result. `reply` must be the procedure's, and is cleared before each send. A call that says
// where the reply's payload goes has no time-out; its `place_payload` may run once for each send.
Status SendReqToTRELGw(VorClient& client, const Fid& fid, uint16_t procedure,
                       const RpcMessage& request, RpcMessage* reply,
                       const CallOptions& options = {});

}  // namespace vorn::fs
