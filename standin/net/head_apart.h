#pragma once

#include "base/status.h"
#include "standin/net/slice.h"
#include "standin/net/socket.h"

namespace vorn::standin {

// Writes a frame's head, the first of `bytes`, in a write of its own and then the rest, so that a
// reader woken by the head can read it and make room for the payload while the payload is still
// being copied in. The bytes on the wire are the same as from one write.
fs::Status WriteHeadApart(const Socket& socket, const Payload& bytes);

}  // namespace vorn::standin
