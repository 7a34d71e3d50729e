#pragma once

// Calls to a program of this process. They touch no socket and never time out, and a payload is
// copied straight between the two sides' vectors. RPC thread only.

namespace vorn::fs {

struct RpcCallContext;
struct RpcWorkArea;

// Hands a request on a local binding to its program. It ends with ENOSYS when there is no such
// program, or when its body could not travel in a frame either.
void LocalRequest(RpcWorkArea& request);

// Completes both the reply and the request of `call`: with EPERM when the reply cannot be
// serialised, with ENOENT when it does not parse as the caller's response.
void LocalReply(const RpcCallContext& call, RpcWorkArea& reply);

}  // namespace vorn::fs
